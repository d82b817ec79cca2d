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
    // Without its lock the file could be taken by another run: the run stops instead.
    FileHandle lock = second_descriptor(data.get());
    const LockOutcome locked = lock ? lock_file(data.get()) : LockOutcome::failed;
    if (locked == LockOutcome::failed) {
        const int error = errno;
        data = FileHandle();
        remove_entry(path);
        errno = error;
        return CreateOutcome::unlocked;
    }
    if (locked == LockOutcome::busy || !still_names(path, data.get())) return CreateOutcome::busy;
    file.path = path;
    file.data = std::move(data);
    file.lock = std::move(lock);
    return CreateOutcome::created;
}

bool finish_locked_file(LockedFile& file, const FileInfo& like, int like_fd) {
    return finish_new_file(file.data, like, like_fd);
}

bool install_locked_file(LockedFile& file, const std::string& destination) {
    if (!replace_entry(file.path, destination)) return false;
    file.lock = FileHandle();
    return true;
}
