#include "os/locked_file.h"

// The lock is taken on a second descriptor of the same open file, so that the data
// descriptor can be closed (and its close checked) before the rename while other runs
// still find the file held.

#include <cerrno>

#include "os/folder.h"
#include "os/locked_file_platform.h"
#include "os/new_file.h"

CreateOutcome create_locked_file(LockedFile& file, const std::string& path) {
    FileInfo info;
    if (probe_entry(path, &info) == EntryState::present) {
        switch (remove_leftover(path, info)) {
        case LeftoverOutcome::removed: break;
        case LeftoverOutcome::busy: return CreateOutcome::busy;
        case LeftoverOutcome::failed: return CreateOutcome::failed;
        case LeftoverOutcome::undecided: return CreateOutcome::leftover;
        }
    }
    FileHandle data = create_new_file(path);
    if (!data) return errno == EEXIST ? CreateOutcome::busy : CreateOutcome::failed;
    // Without its lock the file could be taken by another run: the run stops instead.
    // Where the file system has no locks, the exclusive creation above was the lock.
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
