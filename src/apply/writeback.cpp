#include "apply/writeback.h"

#include <cerrno>

#include "os/handle.h"

namespace {

// Data handed to writeback may still wait in the device's own cache (a virtual disk's
// host, a drive's write cache) until a sync flushes it, which then takes as long as
// writing it out. Syncing every few steps, on a thread of its own, lets the device do
// that while the chain goes on, so the final sync finds little left.
constexpr int64_t kSyncStep = 4 * kWritebackStep;

void writeback_loop(BackgroundWriteback& background) {
    Writeback writeback{background.written.load(), true};
    for (;;) {
        int64_t written = 0;
        wait_until(
            [&] {
                return background.stop.load() ||
                       (written = background.written.load()) - writeback.from >= kWritebackStep;
            },
            background.step_written);
        if (background.stop.load()) return;
        start_writeback(background.fd, writeback, written);
        if (!writeback.hints) {
            background.refused = true;
            return;
        }
        background.handed.store(writeback.from);
        background.step_handed.ring();
    }
}

// Syncs apart from the hints, so that writeback goes on being started while a sync waits.
void sync_loop(BackgroundWriteback& background) {
    int64_t synced = background.handed.load();
    for (;;) {
        int64_t handed = 0;
        wait_until(
            [&] { return background.stop.load() || (handed = background.handed.load()) - synced >= kSyncStep; },
            background.step_handed);
        if (background.stop.load()) return;
        if (!sync_data(background.fd)) {
            background.sync_error = errno ? errno : EIO;
            return;
        }
        synced = handed;
    }
}

void start_threads(void* context, ThreadLoan& running) {
    auto& background = *static_cast<BackgroundWriteback*>(context);
    running.start([&background] { writeback_loop(background); });
    running.start([&background] { sync_loop(background); });
}

void stop_threads(void* context) {
    auto& background = *static_cast<BackgroundWriteback*>(context);
    background.stop = true;
    background.step_written.ring();
    background.step_handed.ring();
}

void note_written(void* context, int64_t written) {
    auto& background = *static_cast<BackgroundWriteback*>(context);
    background.written.store(written);
    if (written - background.rung_at >= kWritebackStep) {
        background.rung_at = written;
        background.step_written.ring();
    }
}

}  // namespace

void prepare_writeback(BackgroundWriteback& background, const OutStream& temp) {
    background.fd = temp.fd;
    background.written = temp.written;
    background.rung_at = temp.written;
    background.handed = temp.writeback.from;
}

WalkCompanion writeback_companion(BackgroundWriteback& background) {
    return WalkCompanion{&background, start_threads, stop_threads, note_written};
}

void end_writeback(const BackgroundWriteback& background, OutStream& temp) {
    if (background.refused) temp.writeback.hints = false;
    if (temp.writeback.sync_error == 0) temp.writeback.sync_error = background.sync_error;
    temp.writeback.from = temp.written;
}
