#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "patch/section.h"

// Works through every section of the patch file; returns the exit status of a completed run.
int process_patch_file(int argc, char** argv);

// Lists every section of the patch file from `offset` on, as -l shows them; returns
// the offset where the sections end. Reads no settings.
int64_t list_patch(const std::string& path, int64_t offset);

// `patch` stands just after a section's magic; the section is merged.
void apply_section(InStream& patch, const std::optional<std::string>& grf_path, TransferBuffers& buffers);
