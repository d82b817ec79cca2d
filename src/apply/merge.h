#pragma once

#include <optional>
#include <string>

#include "patch/section.h"

// `patch` stands just after a section's magic: reads the section's header and merges it.
// `assume_yes` answers every question.
void apply_section(InStream& patch, const std::optional<std::string>& grf_path, TransferBuffers& buffers,
                   bool assume_yes);

// Writes the GRF file with the section's sprites swapped in under a temporary name and
// puts it in place; a section whose GRF file the user declines is read past instead.
void merge_section(InStream& patch, const SectionHeader& header, const std::optional<std::string>& grf_path,
                   TransferBuffers& buffers, bool assume_yes);
