#pragma once

// The temporary file that takes a GRF file's place. It is created afresh at a path all
// runs share, locked against other runs from its creation until it stands in its place,
// written through `data`, and committed in one order: owner, mode, data synced and
// closed, then renamed. A run that fails leaves it where it is.

#include <string>

#include "os/handle.h"
#include "os/identity.h"

struct LockedFile {
    std::string path;
    FileHandle data;  // closed, checked, once the file is finished
    FileHandle lock;  // holds the lock until the rename
};

enum class CreateOutcome { created, busy, failed, unlocked, leftover };
// Creates the file at `path`, removing a leftover there first; `busy` when another run
// holds the file at that path, `failed` with errno set, `unlocked` (errno set, the new
// file removed again) when it cannot be locked. Runs that share the path take turns by
// its lock; where the file system keeps no locks, by its creation, so that a leftover
// there is left alone (`leftover`): no run can tell whether another is writing it.
CreateOutcome create_locked_file(LockedFile& file, const std::string& path);
// Gives the file the owner, group, bits, ACL and attributes of `like` (open as `like_fd`),
// syncs and closes it; false with errno set.
bool finish_locked_file(LockedFile& file, const FileInfo& like, int like_fd = -1);
// Puts the finished file in `destination`'s place and lets go of the lock; false with errno set.
bool install_locked_file(LockedFile& file, const std::string& destination);
