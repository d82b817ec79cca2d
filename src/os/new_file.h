#pragma once

#include "os/handle.h"
#include "os/identity.h"

// Readies a newly written file to take an old one's place: the owner, group and
// permission bits of `like` (set-ID bits only when owner and group are kept), then the
// data synced and the descriptor closed, checked; false with errno set.
bool finish_new_file(FileHandle& data, const FileInfo& like);
