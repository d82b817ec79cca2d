#include "os/atomic_file.h"

#include <cerrno>

#include "os/folder.h"
#include "os/new_file.h"
#include "os/process.h"

namespace {

AtomicFile* open_files = nullptr;

}  // namespace

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
    for (AtomicFile** at = &open_files; *at; at = &(*at)->next_open_) {
        if (*at == this) {
            *at = next_open_;
            break;
        }
    }
    next_open_ = nullptr;
    data_ = FileHandle();
    if (!temp_path_.empty()) {
        remove_entry(temp_path_);
        keep_if_interrupted();  // after the removal, so that no signal between leaves it
    }
    temp_path_.clear();
}

bool AtomicFile::create(const std::string& destination) {
    abandon();
    // Hidden from a plain listing of the folder, and short, so that any name the
    // destination may have leaves room for it.
    std::string path;
    FileHandle data = create_hidden_file(destination, path);
    if (!data) return false;
    destination_ = destination;
    temp_path_ = path;
    data_ = std::move(data);
    finished_ = false;
    next_open_ = open_files;
    open_files = this;
    // Ctrl-C would end the run with no destructor to remove it.
    remove_if_interrupted(temp_path_);
    return true;
}

bool AtomicFile::finish(const FileInfo& like) {
    if (!finish_new_file(data_, like)) return false;
    finished_ = true;
    return true;
}

bool AtomicFile::commit(const FileInfo& like) {
    if (!finished_ && !finish(like)) return false;
    if (!replace_entry(temp_path_, destination_)) return false;
    keep_if_interrupted();
    temp_path_.clear();  // it is the destination now
    abandon();
    return true;
}

void remove_uncommitted_files() {
    while (open_files) open_files->abandon();
}
