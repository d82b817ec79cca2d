#pragma once

#include "os/handle.h"
#include "os/identity.h"

// Readies a newly written file to take an old one's place: the owner, group and
// permission bits of `like` (set-ID bits only when owner and group are kept) and, where
// `like_fd` is that file open, its ACL and extended attributes (where these cannot be
// set, no group bit that its ACL withheld), then the data synced and the descriptor
// closed, checked; false with errno set.
bool finish_new_file(FileHandle& data, const FileInfo& like, int like_fd = -1);

enum class CopyOutcome { copied, exists, failed };
// Copies the first `size` bytes of an open file into a new file at `destination` with
// the owner, bits, ACL and attributes of `like`, `from` (as `finish_new_file` gives them), synced before it is
// moved there, and never replacing anything: `exists` when an entry stands there. The
// copy is read back there; one that differs from `from`'s bytes is a failure (EIO). On
// any failure (errno set) no part of the copy is left. `copy` gets what the copy is.
CopyOutcome copy_into_place(int from, int64_t size, const FileInfo& like, const std::string& destination,
                            FileInfo& copy);
