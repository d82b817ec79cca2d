#pragma once

// The walk of a long run of sprite records on several threads, from bytes read or mapped
// ahead. Its writes, progress line, count and failures are those of the serial walk
// (sprite/walker.h) over the same records, which stays the reference: where the walk
// cannot go on in memory it stops at a record start and leaves the rest to it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/kept_threads.h"
#include "sprite/progress.h"
#include "sprite/stream.h"

// What the parallel walk did, for tests that must know it ran as meant.
struct TailReport {
    uint64_t stretches = 0;       // runs of the threads between records walked from the file
    uint64_t regions_joined = 0;  // regions whose walk the chain took over
    uint64_t regions_walked = 0;  // regions the chain had to walk itself
    uint64_t regions_taken = 0;   // of those, read by the chain because their walker was late
    uint64_t regions_helped = 0;  // walked by the chain as a walker, while it waited
};

struct TailSettings {
    // Bytes of the file each walker takes at a time, and the window read or mapped for it;
    // a record that crosses the region's end and ends beyond the window is walked from the
    // file. 0: the engine's own sizes for the kind of window.
    size_t region_size = 0;
    size_t window_size = 0;
    // Windows are mapped from the page cache where the system can, else read.
    bool map_windows = true;
    // Threads walking regions besides the chain; -1: one per core, at most 4, one on two
    // cores and none on one; 0: the serial walk only.
    int walkers = -1;
    int64_t serial_below = 4 << 20;  // tails shorter than this are walked serially
    // mendrite-diff walks agreeing bytes on the threads only when at least this many of
    // them lie ahead in its read buffers and no difference does; 0: wherever any agree.
    size_t agreeing_from = 128 << 10;
    TailReport* report = nullptr;
};

// The settings of the program's runs; tests and fuzz targets change them.
TailSettings& tail_settings();

// Threads that run beside a stretch of the walk that writes: started with its walkers, told
// of every write, stopped and joined with them on every way out.
struct WalkCompanion {
    void* context = nullptr;
    // Starts its threads on `running`; std::system_error when the system will not.
    void (*start)(void* context, ThreadLoan& running) = nullptr;
    // Has them return; the walk waits for them.
    void (*stop)(void* context) = nullptr;
    // The temporary file holds `written` bytes.
    void (*wrote)(void* context, int64_t written) = nullptr;
};

// What one stretch of the walk works with. Without `temp`, a walk that writes nothing and
// shows no progress, of the bytes that agree with `compare_fd`'s, `compare_shift` further on.
struct TailRun {
    int fd;
    OutStream* temp;
    ProgressLine& progress;
    const TailSettings& settings;
    unsigned walkers;
    // Names the GRF file in the one message of the threaded walk's own.
    const std::string& shown_grf;
    int compare_fd = -1;
    int64_t compare_shift = 0;
    const WalkCompanion* companion = nullptr;
};

struct Stretch {
    bool walked;  // false: the threads or their memory could not be had
    int64_t stopped;
    bool map_failed = false;  // a window could not be mapped: the rest is read instead
};

// Walks and writes from `from` while the chain can go on in memory; `stopped` is the start
// of the record where it could not, which the caller walks from the file.
Stretch walk_stretch(const TailRun& run, int64_t from, bool map);

// mendrite-diff's walk of OLD where its bytes agree with NEW's: OLD's records from `from`
// on, each lying wholly within bytes that agree with NEW's `shift` further on, walked by
// the same threads as the tail. `records` counts them; `stopped` is the start of the first
// record that does not lie so (it differs, cannot be walked in memory, or is the
// terminator), which the serial walk takes. Nothing is printed and no failure ends the
// run. False when the threads cannot walk: nothing was walked, and `walks` then keeps to
// the serial walk.
struct AgreeingWalks {
    unsigned walkers = 0;  // 0: the serial walk only
    bool map = false;      // windows are mapped
};
AgreeingWalks agreeing_walks(const TailSettings& settings);
bool walk_agreeing(AgreeingWalks& walks, int old_fd, int64_t old_size, int new_fd, int64_t shift, int64_t from,
                   const TailSettings& settings, int64_t& records, int64_t& stopped);
