#pragma once

// mendrite-show's output files: each written beside its place, then renamed in, so that
// a reader never finds half a file and a failed run leaves none.

#include <string>
#include <vector>

#include "os/atomic_file.h"
#include "os/identity.h"

// Creates `file` for `path`, unless what stands there is one of `inputs`.
void open_output_file(AtomicFile& file, const std::string& path, const std::vector<FileInfo>& inputs);
// Puts it in place; `synced` first syncs it.
void install_output_file(AtomicFile& file, const std::string& path, bool synced);
void write_picture_file(const std::string& path, const std::vector<unsigned char>& data,
                        const std::vector<FileInfo>& inputs);
// The folder and those above it, as needed.
void make_folder(const std::string& path);
