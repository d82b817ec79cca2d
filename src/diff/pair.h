#pragma once

// mendrite-diff's engine: the section that turns one GRF file into its changed copy.

#include <cstddef>
#include <string>

#include "diff/patch_file.h"
#include "os/handle.h"
#include "os/identity.h"
#include "sprite/stream.h"

// Each input's read buffer.
constexpr size_t kInputBufferSize = 1 << 20;
// Sprite numbers and entry counts are 16-bit fields.
constexpr int64_t kLastNumber = 65535;

struct DiffInput {
    std::string path;
    FileHandle file;
    FileInfo info;
    bool folder = false;  // a folder of sprite files (NEW only), not a GRF file
};

// Writes the section of every sprite at which the two files differ, with NEW's record,
// to the patch; a pair that no patch can join ends the run. `old_buffer` and
// `new_buffer` hold kInputBufferSize bytes each.
void diff_pair(const DiffInput& old_file, const DiffInput& new_file, const std::string& source_name,
               PatchFile& patch, unsigned char* old_buffer, unsigned char* new_buffer);

// Walks one record of `in`; a failure in it names the file and the sprite.
bool walk_record(InStream& in, const std::string& path, int64_t sprite);
// Keeps a whole record's bytes ahead in the buffer, so that a record walked lies there.
void keep_record_window(InStream& in);
