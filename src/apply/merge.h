#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "patch/section.h"

// Writes the GRF file with the section's sprites swapped in under a temporary name and
// puts it in place; a section whose GRF file the user declines is read past instead.
void merge_section(InStream& patch, const SectionHeader& header, const std::optional<std::string>& grf_path,
                   TransferBuffers& buffers);

// Prints the progress line when the whole percentage has changed since `last_shown`.
void show_progress(int64_t position, int64_t grf_size, int64_t sprite_counter, int& last_shown);
