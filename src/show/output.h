#pragma once

// mendrite-show's output files: each written beside its place, then renamed in, so that
// a reader never finds half a file and a failed run leaves none.

#include <memory>
#include <string>
#include <vector>

#include "os/atomic_file.h"
#include "os/identity.h"
#include "sprite/stream.h"

// Creates `file` for `path`, unless what stands there is one of `inputs`.
void open_output_file(AtomicFile& file, const std::string& path, const std::vector<FileInfo>& inputs);
// Puts it in place; `synced` first syncs it.
void install_output_file(AtomicFile& file, const std::string& path, bool synced);
void write_picture_file(const std::string& path, const std::vector<unsigned char>& data,
                        const std::vector<FileInfo>& inputs);
// The folder and those above it, as needed.
void make_folder(const std::string& path);

// The page under way, written beside its place and renamed in at the end of the run.
struct Page {
    std::string path;
    AtomicFile file;
    OutStream stream;
    std::unique_ptr<unsigned char[]> buffer;
};

[[noreturn]] void fail_page_write(const Page& page);
// Adds to the page, when there is one; its own flush, so that a failure names the page.
void put(Page* page, const std::string& text);
