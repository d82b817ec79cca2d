#pragma once

// The locked file's steps that each platform takes its own way.

#include <string>

#include "os/handle.h"
#include "os/identity.h"

// `unsupported` (errno set) where the file system keeps no locks.
enum class LockOutcome { locked, busy, failed, unsupported };
LockOutcome lock_file(int fd);
// A second descriptor of the same open file, which holds the lock once the first is closed.
FileHandle second_descriptor(int fd);
enum class LeftoverOutcome { removed, busy, failed, undecided };
// Removes a leftover at `path`, unless another run holds it (`busy`) or the file system
// cannot tell whether one does (`undecided`).
LeftoverOutcome remove_leftover(const std::string& path, const FileInfo& info);
