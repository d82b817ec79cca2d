#pragma once

// mendrite-diff's engine: the section that turns one GRF file into its changed copy.

#include <cstddef>
#include <string>

#include "diff/patch_file.h"
#include "os/handle.h"
#include "os/identity.h"

// Each input's read buffer.
constexpr size_t kInputBufferSize = 1 << 20;

struct DiffInput {
    std::string path;
    FileHandle file;
    FileInfo info;
};

// Writes the section of every sprite at which the two files differ, with NEW's record,
// to the patch; a pair that no patch can join ends the run. `old_buffer` and
// `new_buffer` hold kInputBufferSize bytes each.
void diff_pair(const DiffInput& old_file, const DiffInput& new_file, const std::string& source_name,
               PatchFile& patch, unsigned char* old_buffer, unsigned char* new_buffer);
