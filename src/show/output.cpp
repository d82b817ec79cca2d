#include "show/output.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/new_file.h"

void open_output_file(AtomicFile& file, const std::string& path, const std::vector<FileInfo>& inputs) {
    FileInfo existing;
    if (probe_target(path, &existing) == EntryState::present)
        for (const FileInfo& input : inputs)
            if (same_file(existing, input)) fatal("Refusing to overwrite %s: it is one of the inputs\n", path.c_str());
    if (!file.create(path))
        fatal("Can't open %s: %s\n", path.c_str(), error_text(errno).c_str());
}

// A picture is not synced on its own: a sync per file would cost most of a large run,
// and a crash can lose only pictures that a new run makes again. The page, put in
// place last, is synced.
void install_output_file(AtomicFile& file, const std::string& path, bool synced) {
    FileInfo like;
    like.mode = 0666 & ~creation_mask();
    if (!(synced ? file.commit(like) : file.commit_unsynced(like.mode)))
        fatal("Error while writing %s: %s\n", path.c_str(), error_text(errno).c_str());
}

void write_picture_file(const std::string& path, const std::vector<unsigned char>& data,
                        const std::vector<FileInfo>& inputs) {
    AtomicFile file;
    open_output_file(file, path, inputs);
    if (write_all(file.fd(), data.data(), data.size()) != data.size())
        fatal("Error while writing %s: %s\n", path.c_str(), error_text(errno).c_str());
    install_output_file(file, path, false);
}

void make_folder(const std::string& path) {
    // Paths are UTF-8 here, on every system.
    const std::filesystem::path folder(std::u8string(path.begin(), path.end()));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        fatal("Can't create %s: %s\n", path.c_str(),
              error ? error.message().c_str() : error_text(EEXIST).c_str());
}
