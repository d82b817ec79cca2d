#include "os/atomic_file.h"

#include <cerrno>

#include "os/folder.h"
#include "os/new_file.h"
#include "os/path.h"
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
    if (!temp_path_.empty()) remove_entry(temp_path_);
    temp_path_.clear();
}

bool AtomicFile::create(const std::string& destination) {
    abandon();
    // Hidden from a plain listing of the folder, and named for this run alone.
    std::string stem(1, '.');
    stem.append(base_name(destination)).append(".tmp-").append(std::to_string(process_id())).push_back('-');
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = beside(destination, stem + std::to_string(attempt));
        FileHandle data = create_new_file(path);
        if (!data && errno == EEXIST) continue;
        if (!data) return false;
        destination_ = destination;
        temp_path_ = path;
        data_ = std::move(data);
        finished_ = false;
        next_open_ = open_files;
        open_files = this;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool AtomicFile::finish(const FileInfo& like) {
    if (!finish_new_file(data_, like)) return false;
    finished_ = true;
    return true;
}

bool AtomicFile::commit(const FileInfo& like) {
    if (!finished_ && !finish(like)) return false;
    if (!replace_entry(temp_path_, destination_)) return false;
    temp_path_.clear();  // it is the destination now
    abandon();
    return true;
}

void remove_uncommitted_files() {
    while (open_files) open_files->abandon();
}
