#pragma once

// The locked file's steps that each platform takes its own way.

#include <string>

#include "os/locked_file.h"

enum class LockOutcome { locked, busy, failed };
LockOutcome lock_file(int fd);
// A second descriptor of the same open file, which holds the lock once the first is closed.
FileHandle second_descriptor(int fd);
// Removes a leftover at `path`, unless another run holds it (`busy`).
CreateOutcome remove_leftover(const std::string& path, const FileInfo& info);
