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
// The path of `name` inside `folder`, joined as this system's paths are.
std::string inside(const std::string& folder, const std::string& name);

// The folders a run has made, which a failed run removes again where they are empty:
// it leaves none behind that holds nothing of it.
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders();
    // The folder and those above it, as needed.
    void make(const std::string& path);
    // The run has ended well: its folders stay.
    void keep() { made_.clear(); }

private:
    bool make_missing(const std::string& path);
    std::vector<std::string> made_;  // outermost first
};
