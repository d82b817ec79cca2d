#pragma once

#include <string>

#include "os/identity.h"
#include "os/locked_file.h"

// The GRF file of a merge as it was when it was opened, held open until it is replaced.
struct GrfFile {
    FileHandle* file = nullptr;  // closed just before the new file takes its place
    FileInfo info;
    FileInfo patch_info;  // the patch file (or the running executable) it is patched from
    std::string shown;    // the GRF path as messages show it
    bool from_patch = false;
};

// Refuses, before anything is written, a GRF file that would be its own backup, a patch
// file at the backup path, and a backup place that holds something other than a file:
// the old file or the patch would be lost there.
void check_backup_place(const std::string& grf_path, const GrfFile& grf);

// Puts the finished temporary file in the GRF file's place. The old file becomes the
// backup unless one exists already: the first backup ever made is the one kept.
// `assume_yes` answers its question.
void replace_grf(LockedFile& temp, const std::string& grf_path, const GrfFile& grf, bool assume_yes);
