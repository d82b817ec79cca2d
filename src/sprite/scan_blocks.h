#pragma once

// The chunk walk on vector units wider than the baseline's, chosen at run time.

#include <cstddef>

enum class ScanUnits {
    plain,  // the baseline's own instructions
    avx2,
};

// The widest units the processor has, or fewer where lowered.
ScanUnits scan_units();
// Keeps the walk to `most` at the widest, so that tests and fuzz targets can check the
// narrower paths on any processor; returns the units then in use. Not while a walk runs.
ScanUnits limit_scan_units(ScanUnits most);

// Walks the chunks at data[at] as walk_chunks_held does, on the units in use, while a
// group of them and the chunk that runs out of it lie within `held`; stops exactly where
// the chunk-by-chunk walk stops, or earlier near `held`. The plain units leave it all to
// the caller.
size_t walk_chunk_groups(const unsigned char* data, size_t held, size_t at, unsigned& remaining);
