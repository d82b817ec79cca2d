#pragma once

#include <cstdint>

// The progress line of one merge: the sprite count and the percentage of the GRF file
// walked, printed again only when the whole percentage changes. Everything that moves
// the line takes this one record.
struct ProgressLine {
    int64_t grf_size = 0;
    int64_t sprites = 0;  // sprites walked so far, the one being written among them
    int last_shown = -1;  // the percentage on the line; -1 before the first
};

// The whole percentage at `position` of a file of `grf_size` bytes; 100 for an empty file.
int percent_at(int64_t position, int64_t grf_size);
// The first position past `position` whose percentage is higher, so that a walk divides
// once a percent rather than once a record.
int64_t next_percent_from(int64_t position, int64_t grf_size);

// Prints the line with `progress.sprites` when the percentage at `position` differs from
// the one shown.
void show_progress(ProgressLine& progress, int64_t position);
