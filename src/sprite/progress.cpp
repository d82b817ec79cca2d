/*
 * Works out whole percentages of the file walked and reprints the progress line when the
 * percentage changes.
 */
#include "sprite/progress.h"

#include <cstdio>

#include "os/terminal.h"

int percent_at(int64_t position, int64_t grf_size) {
    return grf_size > 0 ? static_cast<int>(position * 100 / grf_size) : 100;
}

int64_t next_percent_from(int64_t position, int64_t grf_size) {
    // Rounds up: for 250 bytes at position 0 this gives 3, as 2 is still 0%.
    return ((percent_at(position, grf_size) + 1) * grf_size + 99) / 100;
}

void show_progress(ProgressLine& progress, int64_t position) {
    const int percent = percent_at(position, progress.grf_size);
    if (percent == progress.last_shown) return;
    std::printf("\rSprite%5d  Done:%3d%%  \r", static_cast<int>(progress.sprites), percent);
    flush_output();
    progress.last_shown = percent;
}
