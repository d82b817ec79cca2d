#include "show/output.h"

#include <cerrno>

#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/new_file.h"
#include "os/path.h"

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
    // A file that another program holds open so that it cannot be replaced: the system's
    // word for that (a sharing violation), which the rename's refusal would not give.
    if (!can_replace(path) && errno != ENOENT)
        fatal("Error while writing %s: %s\n", path.c_str(), error_text(errno).c_str());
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

std::string inside(const std::string& folder, const std::string& name) {
    const bool windows = kNativePaths == PathStyle::windows;
    const char last = folder.empty() ? '/' : folder.back();
    // A bare drive prefix (Z:) stands for that drive's current folder.
    if (last == '/' || (windows && (last == '\\' || (last == ':' && folder.size() == 2)))) return folder + name;
    return folder + (windows ? "\\" : "/") + name;
}

MadeFolders::~MadeFolders() {
    for (size_t i = made_.size(); i-- > 0;) remove_directory(made_[i]);
}

// Makes the folder, and first those above it when they are missing: whatever prefix the
// path has (a drive, \\?\, a share) is left for the system to judge.
bool MadeFolders::make_missing(const std::string& path) {
    if (make_directory(path)) {
        made_.push_back(path);
        return true;
    }
    // Windows refuses to make a drive's root, which is there, as it refuses access.
    const bool windows = kNativePaths == PathStyle::windows;
    const int error = errno;
    if (is_directory(path)) return true;
    // A file in the way: POSIX has the plainer word, Windows its own for the refusal.
    errno = error == EEXIST && !windows ? ENOTDIR : error;
    if (errno != ENOENT) return false;
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || (windows && trimmed.back() == '\\'))) trimmed.pop_back();
    const std::string parent = directory_of(trimmed);
    if (parent.size() >= path.size() || parent == ".") return false;  // errno still says why
    if (!make_missing(parent)) return false;
    if (make_directory(path)) {
        made_.push_back(path);
        return true;
    }
    const int again = errno;
    if (is_directory(path)) return true;  // made meanwhile
    errno = again;
    return false;
}

void MadeFolders::make(const std::string& path) {
    if (!make_missing(path)) fatal("Can't create %s: %s\n", path.c_str(), error_text(errno).c_str());
}
