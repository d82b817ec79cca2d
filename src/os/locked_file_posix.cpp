#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "os/folder.h"
#include "os/locked_file_platform.h"

LockOutcome lock_file(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::locked;
    return errno == EWOULDBLOCK ? LockOutcome::busy : LockOutcome::failed;
}

FileHandle second_descriptor(int fd) { return FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// A leftover is removed only under its lock, so that a run that has just made the file
// and is about to lock it finds it gone rather than losing it later.
CreateOutcome remove_leftover(const std::string& path, const FileInfo& info) {
    FileHandle leftover = info.regular ? open_to_inspect(path) : FileHandle();
    if (leftover && (lock_file(leftover.get()) != LockOutcome::locked || !still_names(path, leftover.get())))
        return CreateOutcome::busy;
    if (!remove_entry(path) && errno != ENOENT) return CreateOutcome::failed;
    return CreateOutcome::created;
}
