#include "os/locked_file.h"

// The lock is taken on a second descriptor of the same open file, so that the data
// descriptor can be closed (and its close checked) before the rename while other runs
// still find the file held.

#include <cerrno>

#include "os/folder.h"
#include "os/locked_file_platform.h"
#include "os/new_file.h"

bool still_names(const std::string& path, int fd) {
    FileInfo held;
    FileInfo named;
    if (!file_info(fd, held) || probe_entry(path, &named) != EntryState::present) return false;
    return !held.identity_known || same_file(held, named);
}

CreateOutcome create_locked_file(LockedFile& file, const std::string& path) {
    FileInfo info;
    if (probe_entry(path, &info) == EntryState::present) {
        CreateOutcome removed = remove_leftover(path, info);
        if (removed != CreateOutcome::created) return removed;
    }
    FileHandle data = create_new_file(path);
    if (!data) return errno == EEXIST ? CreateOutcome::busy : CreateOutcome::failed;
    FileHandle lock = second_descriptor(data.get());
    if (lock_file(data.get()) == LockOutcome::busy || !still_names(path, data.get())) return CreateOutcome::busy;
    file.path = path;
    file.data = std::move(data);
    file.lock = std::move(lock);
    return CreateOutcome::created;
}

bool finish_locked_file(LockedFile& file, const FileInfo& like) { return finish_new_file(file.data, like); }

bool install_locked_file(LockedFile& file, const std::string& destination) {
    if (!replace_entry(file.path, destination)) return false;
    file.lock = FileHandle();
    return true;
}
