#pragma once

// Writeback and syncs of the temporary file started along the way, on threads of their own
// beside a stretch of the parallel walk, so that the chain that writes never waits for them.

#include <atomic>
#include <cstdint>

#include "sprite/bell.h"
#include "sprite/parallel_walk.h"
#include "sprite/stream.h"

// Early writeback of the temporary file, away from the chain's thread.
struct BackgroundWriteback {
    int fd = -1;
    std::atomic<int64_t> written{0};
    int64_t rung_at = 0;  // the chain's own: `written` when it last rang
    std::atomic<bool> stop{false};
    std::atomic<bool> refused{false};  // the descriptor cannot take the hint
    std::atomic<int> sync_error{0};    // errno of a sync along the way that failed
    std::atomic<int64_t> handed{0};    // bytes handed to writeback
    Bell step_written;                 // rung when another step was written, and at the stop
    Bell step_handed;                  // rung when another step was handed to writeback
};

// Starts from where `temp` stands.
void prepare_writeback(BackgroundWriteback& background, const OutStream& temp);
// The companion that runs the threads beside the stretch.
WalkCompanion writeback_companion(BackgroundWriteback& background);
// After the stretch, with the threads joined: what they found becomes the file's own.
void end_writeback(const BackgroundWriteback& background, OutStream& temp);
