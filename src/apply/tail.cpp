#include "apply/tail.h"

// Everything after the last replaced sprite is copied unchanged, so when that tail is
// large it is walked on several threads (sprite/parallel_walk.h), stretch by stretch,
// with the temporary file's writeback beside them; between stretches and where they
// cannot be had, the serial walk goes on.

#include <algorithm>

#include "apply/writeback.h"
#include "os/mapped_view.h"
#include "os/process.h"
#include "sprite/walker.h"

namespace {

constexpr unsigned kMostWalkers = 4;

unsigned walkers_for(const TailSettings& settings) {
    if (settings.walkers >= 0) return static_cast<unsigned>(settings.walkers);
    // On two cores one walker and the chain, which walks too while it waits, share them.
    const unsigned cores = usable_cores();
    return cores <= 2 ? cores - 1 : std::min(cores, kMostWalkers);
}

// One record as the serial walk does it; false at the end of the stream.
bool serial_step(InStream& grf, OutStream& temp, ProgressLine& progress) {
    if (!copy_sprite(grf, &temp)) return false;
    ++progress.sprites;
    show_progress(progress, in_position(grf));
    return true;
}

}  // namespace

void copy_tail(InStream& grf, OutStream& temp, ProgressLine& progress, const std::string& shown_grf,
               const TailSettings& settings) {
    const TailRun run{grf.fd, &temp, progress, settings, walkers_for(settings), shown_grf};
    auto worth_walking = [&] {
        const int64_t left = progress.grf_size - in_position(grf);
        return left > 0 && left >= settings.serial_below;
    };
    if (run.walkers > 0 && !grf.eof && grf.tee == nullptr && worth_walking()) {
        // The stretches keep the last shown percentage at the chain's own, as every serial
        // step leaves it; a tail that has shown nothing yet begins with one serial step.
        bool more = true;
        if (progress.last_shown != percent_at(in_position(grf), progress.grf_size))
            more = serial_step(grf, temp, progress);
        bool map = settings.map_windows && can_map_files();
        while (more && worth_walking()) {
            out_flush(temp);
            BackgroundWriteback writeback;
            prepare_writeback(writeback, temp);
            const WalkCompanion companion = writeback_companion(writeback);
            TailRun stretch_run = run;
            if (temp.writeback.hints) stretch_run.companion = &companion;
            const Stretch stretch = walk_stretch(stretch_run, in_position(grf), map);
            if (!stretch.walked) break;
            end_writeback(writeback, temp);
            if (stretch.map_failed) map = false;
            // The record where the chain stopped is walked from the file, with the serial
            // walk's own reads, messages and end.
            in_seek_after_offset_reads(grf, stretch.stopped);
            more = serial_step(grf, temp, progress);
        }
        if (!more) return;
    }
    in_tee(grf, &temp);
    while (serial_step(grf, temp, progress)) {
    }
    in_untee(grf);
}

