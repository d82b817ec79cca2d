#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sprite/parallel_walk.h"
#include "sprite/progress.h"
#include "sprite/stream.h"

// Copies the rest of a GRF sprite stream, from the stream's position to its terminator,
// into the temporary file. The bytes written, the progress line and the sprite count are
// those of walking the tail record by record, and so is every failure to read or walk
// it. A write that fails ends the run with the counts of that write and the progress
// shown before it: when the tail is walked on several threads, writes are larger than
// one record's.

// `shown_grf` names the GRF file in the one message of the threaded walk's own.
void copy_tail(InStream& grf, OutStream& temp, ProgressLine& progress, const std::string& shown_grf,
               const TailSettings& settings);
inline void copy_tail(InStream& grf, OutStream& temp, ProgressLine& progress, const std::string& shown_grf) {
    copy_tail(grf, temp, progress, shown_grf, tail_settings());
}
