#pragma once

#include <string>

// Puts the closed temporary file in the GRF file's place. The old file becomes the
// backup unless one exists already: the first backup ever made is the one kept.
void replace_grf(const std::string& grf_path, const std::string& temp_path, bool from_patch);
