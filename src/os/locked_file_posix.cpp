#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "os/folder.h"
#include "os/locked_file_platform.h"

LockOutcome lock_file(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::locked;
    if (errno == EWOULDBLOCK) return LockOutcome::busy;
    // NFS without its lock service, some FUSE file systems.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return LockOutcome::unsupported;
    return LockOutcome::failed;
}

FileHandle second_descriptor(int fd) { return FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// A leftover is removed only under its lock, so that a run that has just made the file
// and is about to lock it finds it gone rather than losing it later. Where there are no
// locks, the file's being there is all a run can know of another.
LeftoverOutcome remove_leftover(const std::string& path, const FileInfo& info) {
    FileHandle leftover = info.regular ? open_to_inspect(path) : FileHandle();
    if (leftover) {
        const LockOutcome locked = lock_file(leftover.get());
        if (locked == LockOutcome::unsupported) return LeftoverOutcome::undecided;
        if (locked != LockOutcome::locked || !still_names(path, leftover.get())) return LeftoverOutcome::busy;
    }
    if (!remove_entry(path) && errno != ENOENT) return LeftoverOutcome::failed;
    return LeftoverOutcome::removed;
}
