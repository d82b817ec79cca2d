#include "os/atomic_file.h"

#include <cerrno>

#include "os/folder.h"
#include "os/new_file.h"

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
    data_ = FileHandle();
    if (!temp_path_.empty()) remove_entry(temp_path_);
    // After the removal, so that no signal between leaves it.
    keep_if_interrupted(interrupt_);
    interrupt_ = nullptr;
    temp_path_.clear();
}

bool AtomicFile::create(const std::string& destination) {
    abandon();
    // Hidden from a plain listing of the folder, and short, so that any name the
    // destination may have leaves room for it.
    std::string path;
    // Listed as it is made: Ctrl-C would end the run with no destructor to remove it.
    InterruptHold hold;
    FileHandle data = create_hidden_file(destination, path);
    if (!data) return false;
    destination_ = destination;
    temp_path_ = path;
    data_ = std::move(data);
    finished_ = false;
    interrupt_ = remove_if_interrupted(temp_path_);
    return true;
}

// The file's own attributes go before those of `like`, which may hide it again.
bool AtomicFile::finish(const FileInfo& like) {
    if (!unhide_file(data_.get()) || !finish_new_file(data_, like)) return false;
    finished_ = true;
    return true;
}

bool AtomicFile::commit(const FileInfo& like) {
    if (!finished_ && !finish(like)) return false;
    return put_in_place();
}

bool AtomicFile::commit_unsynced(unsigned mode) {
    if (!finished_) {
        if (!unhide_file(data_.get()) || !set_permissions(data_.get(), mode) || close_file(data_.release()) != 0)
            return false;
        finished_ = true;
    }
    return put_in_place();
}

bool AtomicFile::put_in_place() {
    {
        InterruptHold hold;
        if (!replace_entry(temp_path_, destination_)) return false;
        keep_if_interrupted(interrupt_);
    }
    interrupt_ = nullptr;
    temp_path_.clear();  // it is the destination now
    abandon();
    return true;
}
