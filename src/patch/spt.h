#pragma once

#include <optional>
#include <string>

#include "patch/section.h"

// Works through every section of the patch file; returns the exit status of a completed run.
int process_patch_file(int argc, char** argv);

// `patch` stands just after a section's magic.
void apply_section(InStream& patch, const std::optional<std::string>& grf_path, TransferBuffers& buffers);
