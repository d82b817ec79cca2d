#pragma once

#include <string>

#include "os/identity.h"
#include "os/locked_file.h"

// Refuses, before anything is written, a GRF file that would be its own backup and a
// backup place that holds something other than a file: the old file would be lost there.
void check_backup_place(const std::string& grf_path, const FileInfo& grf_info, bool from_patch);

// Puts the finished temporary file in the GRF file's place. The old file becomes the
// backup unless one exists already: the first backup ever made is the one kept.
void replace_grf(LockedFile& temp, const std::string& grf_path, const FileInfo& grf_info, bool from_patch);
