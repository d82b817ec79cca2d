#include "sprite/parallel_walk.h"

// A long run of records is walked on several threads: each walker takes a region of the
// file, finds a place in it from which records walk cleanly and walks on from there. The verified
// chain, starting at the stream's position, walks into each region until it lands on a
// record start the region's walker also walked through; from there the two walks are
// the same walk. A region the chain never meets that way is walked by the chain itself;
// while its next region is not walked yet, the chain walks a later one as a walker would.
// Windows are mapped from the page cache where the system can, else read.
//
// Where the chain cannot go on in memory (the terminator, a malformed or cut record, a
// record longer than a window) everything up to there has been written, and one record
// is walked from the file as the serial walk would: its reads, messages and end are the
// serial walk's own. The chain writes what it has verified once per region, so a write
// that fails is that write, not one record's.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "os/failure.h"
#include "os/handle.h"
#include "os/mapped_view.h"
#include "os/process.h"
#include "sprite/bell.h"
#include "sprite/little_endian.h"
#include "sprite/scan.h"

namespace {

// mendrite-diff's walk writes nothing, so more walkers than the tail's keep its chain busy.
constexpr unsigned kMostAgreeingWalkers = 7;
// With read windows, as many as the tail's walk has at most (apply/tail.cpp).
constexpr unsigned kMostReadAgreeingWalkers = 4;
// Regions held beyond one per walker: walkers wait for a free one while the chain is held
// up by a slow write, and the chain then waits for them.
constexpr unsigned kSpareSlots = 7;
// Record starts a walker remembers for the chain to land on.
constexpr unsigned kRememberedStarts = 16;
// A speculative start: this many records in a row walk cleanly, enough of them with chunk
// streams that ended exactly.
constexpr unsigned kProbeRecords = 4;
constexpr unsigned kProbeChunked = 2;
// A wrong start reads a random size field and would walk thousands of chunks before it
// fails; real sprites are rarely this large, and missing one only delays the start.
constexpr unsigned kProbeLargestSize = 4096;
// The percentage changes about once per percent; a walk that would note more stops there
// and the chain walks on by itself.
constexpr unsigned kMostEvents = 104;
// Regions and their windows. A read window is memory of the process's own, so eleven of
// them ahead of the chain must fit in 2.5 MiB. A mapped one is the page cache's, though
// resident while mapped (eleven stay under 12 MiB), and larger because each mapping and
// its removal cost more than walking a few pages. The overhang past the region takes in
// the record that crosses its end. A walk that writes nothing lets a region's pages go once
// it is walked, so only the windows being walked stay resident: seven walkers' windows
// half the size keep mendrite-diff's peak well under 16 MiB at no cost in time.
constexpr size_t kReadRegion = 160 << 10;
constexpr size_t kReadWindow = (160 + 32) << 10;
constexpr size_t kMappedRegion = 1 << 20;
constexpr size_t kMappedWindow = (1024 + 64) << 10;
constexpr size_t kMappedRegionWithoutWrites = 512 << 10;
constexpr size_t kMappedWindowWithoutWrites = (512 + 64) << 10;

// A record of the walk after which the percentage differs from the one before it.
struct ProgressEvent {
    uint64_t index;  // counted from the walk's first record
    int64_t end;
};

// One region as a walker read and walked it.
struct Region {
    std::unique_ptr<unsigned char[]> bytes;  // a read window, when the file is not mapped
    MappedView mapped;
    std::atomic<int64_t> number{-1};  // the region this holds, once walked
    const unsigned char* data = nullptr;  // the window: the file from `start` on
    int64_t start = 0;
    size_t available = 0;  // bytes of the file at `data`
    bool found = false;   // a speculative start was found and walked from
    unsigned start_count = 0;
    int64_t starts[kRememberedStarts] = {};  // of the walk's first records
    int64_t end = 0;                         // where the walk stopped: a record boundary
    uint64_t records = 0;                    // walked from starts[0] to end
    unsigned event_count = 0;
    ProgressEvent events[kMostEvents] = {};

    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region() { unmap_view(mapped); }
};

// One stretch of the walk, shared by the chain and the walkers.
//
// Who may touch what, and when:
// - Region numbers are handed out by `next_region`, so each region is walked once: the
//   walkers take theirs with fetch_add, the chain one it helps with by compare-exchange.
// - Region k is walked in slot k % slot_count, and only once k < released + slot_count:
//   the region held there before it is one the chain has released. A walker reads
//   `released` with acquire before it writes the slot, so the chain's last reads of the
//   old region happen before the walker's first write.
// - A walker writes all of the region's fields, then publishes it by storing k in the
//   slot's `number` with release. The chain reads `number` with acquire and reads the
//   fields only when it is k; from then on they are the chain's to read and nobody writes them.
// - The chain releases region k (stores `released` past it, with release) only when it is
//   done with k and the slot's `number` shows k: a walker that is late, whose region the
//   chain read by itself, still owns its slot until it has published.
// - `stop` makes the walkers return; every thread is joined before the walk goes away.
// - A walker waiting for a free slot sleeps on `slot_freed`, which the chain rings after
//   it moved `released` on, and the stop after it set `stop`.
struct Walk {
    int fd = -1;
    int64_t from = 0;
    int64_t grf_size = 0;
    size_t region_size = 0;
    size_t window_size = 0;
    int64_t regions = 0;
    std::unique_ptr<Region[]> slots;
    size_t slot_count = 0;
    bool map = false;                     // windows are mapped, not read
    std::atomic<bool> map_failed{false};  // a window could not be mapped
    // The tail's walk: the chain writes the walked bytes out and shows the progress line.
    // mendrite-diff's walk does neither.
    bool writes = true;
    // A walk of bytes that must agree with another file's, `compare_shift` further on in
    // it: a region holds only its window's agreeing start, and no region is walked past
    // the first difference found.
    int compare_fd = -1;
    int64_t compare_shift = 0;
    std::atomic<int64_t> differs_at{INT64_MAX};

    std::atomic<int64_t> next_region{0};
    std::atomic<int64_t> released{0};  // the chain is done with every region below this
    std::atomic<bool> stop{false};
    Bell slot_freed;
};

Region& slot_of(const Walk& walk, int64_t number) {
    return walk.slots[static_cast<size_t>(number % static_cast<int64_t>(walk.slot_count))];
}

int64_t region_start(const Walk& walk, int64_t number) {
    return walk.from + number * static_cast<int64_t>(walk.region_size);
}

// Waits a little, about as long as walking a few records; false when not ready by then.
template <typename Ready>
bool wait_briefly(Ready ready) {
    for (unsigned tried = 0; !ready(); ++tried) {
        if (tried == kYields + 8) return false;
        if (tried < kYields)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

// Whether records walk cleanly from `at`, as they do from a real record start.
bool walks_cleanly_from(const unsigned char* bytes, size_t available, size_t at) {
    unsigned chunked = 0;
    for (unsigned walked = 0; walked < kProbeRecords; ++walked) {
        if (at + 2 <= available && get_u16(bytes + at) > kProbeLargestSize) return false;
        ScannedRecord record = scan_record(bytes, available, at);
        if (record.result != Scan::record) return false;
        chunked += record.chunked;
        at = record.end;
    }
    return chunked >= kProbeChunked;
}

// The walk has stopped, or a region before this one differs: nobody will use its walk.
bool unwanted(const Walk& walk, const Region& region) {
    return walk.stop.load(std::memory_order_relaxed) ||
           region.start > walk.differs_at.load(std::memory_order_relaxed);
}

// No walk reaches a region that begins past a difference.
bool beyond_difference(const Walk& walk, int64_t number) {
    return region_start(walk, number) > walk.differs_at.load();
}

// How many of the region's bytes agree with the other file; a shorter file or a failing
// read ends the agreement where its bytes end, and so does a walk that nobody will use.
size_t agreeing_prefix(const Walk& walk, const Region& region) {
    constexpr size_t kPiece = 32 << 10;
    unsigned char piece[kPiece];
    const int64_t offset = region.start + walk.compare_shift;
    size_t agreed = 0;
    while (agreed < region.available && !unwanted(walk, region)) {
        const size_t want = std::min(kPiece, region.available - agreed);
        const size_t got = read_fully_at(walk.compare_fd, piece, want, offset + static_cast<int64_t>(agreed));
        const size_t same = first_difference(region.data + agreed, piece, got);
        agreed += same;
        if (same < want) break;
    }
    return agreed;
}

// The region then holds only the bytes that agree with the other file.
void keep_agreeing(Walk& walk, Region& region) {
    size_t agreed = 0;
    if (read_faulted([&] { agreed = agreeing_prefix(walk, region); })) agreed = 0;
    if (agreed == region.available) return;
    region.available = agreed;
    const int64_t at = region.start + static_cast<int64_t>(agreed);
    int64_t first = walk.differs_at.load();
    while (at < first && !walk.differs_at.compare_exchange_weak(first, at)) {
    }
}

// A region cut short by the end of the file, by a failing read or by a window that could
// not be mapped holds what it could get; the chain then meets the shortfall at the file.
void load_region(Walk& walk, Region& region, int64_t start) {
    region.start = start;
    if (walk.map) {
        if (!map_view(region.mapped, walk.fd, start, walk.window_size)) walk.map_failed = true;
        region.data = region.mapped.data;
        region.available = region.mapped.size;
    } else {
        region.available = read_fully_at(walk.fd, region.bytes.get(), walk.window_size, start);
        region.data = region.bytes.get();
    }
    if (walk.compare_fd >= 0) keep_agreeing(walk, region);
}

void forget_walk(Region& region) {
    region.found = false;
    region.start_count = 0;
    region.event_count = 0;
    region.records = 0;
    region.end = region.start;
}

void walk_loaded(const Walk& walk, Region& region) {
    const unsigned char* bytes = region.data;
    const size_t limit = std::min(walk.region_size, region.available);
    size_t at = 0;
    while (at < limit && !walks_cleanly_from(bytes, region.available, at)) ++at;
    if (at >= limit) return;
    region.found = true;
    int64_t next_percent = next_percent_from(region.start + static_cast<int64_t>(at), walk.grf_size);
    while (at < walk.region_size) {
        // A walk that nobody will use stops early; what it walked is still whole records.
        if ((region.records & 255) == 255 && unwanted(walk, region)) break;
        ScannedRecord record = scan_record(bytes, region.available, at);
        if (record.result != Scan::record) break;
        const int64_t from = region.start + static_cast<int64_t>(at);
        const int64_t to = region.start + static_cast<int64_t>(record.end);
        if (walk.writes && to >= next_percent) {
            if (region.event_count == kMostEvents) break;
            region.events[region.event_count++] = {region.records, to};
            next_percent = next_percent_from(to, walk.grf_size);
        }
        if (region.start_count < kRememberedStarts) region.starts[region.start_count++] = from;
        ++region.records;
        at = record.end;
    }
    region.end = region.start + static_cast<int64_t>(at);
}

void walk_region(Walk& walk, Region& region, int64_t number) {
    load_region(walk, region, region_start(walk, number));
    forget_walk(region);
    // The file was cut short under the window: the chain finds out at the file.
    if (read_faulted([&] { walk_loaded(walk, region); })) {
        forget_walk(region);
        region.available = 0;
    }
    // A walk that writes nothing reads little of a walked region again: the chain mostly
    // takes over its walk. Its pages then need not stay held while it waits for the chain.
    if (!walk.writes) release_view_pages(region.mapped);
}

// Walks region `number` in its slot and shows the chain that it is there.
void walk_into_slot(Walk& walk, int64_t number) {
    Region& region = slot_of(walk, number);
    walk_region(walk, region, number);
    region.number.store(number, std::memory_order_release);
}

// The chain, while its next region is not walked yet, walks one that nobody has taken and
// that has a free slot, as a walker would; false when there is none.
bool help_walk(Walk& walk, int64_t chain_released) {
    const int64_t limit = std::min(walk.regions, chain_released + static_cast<int64_t>(walk.slot_count));
    int64_t number = walk.next_region.load();
    while (number < limit && !beyond_difference(walk, number)) {
        if (walk.next_region.compare_exchange_weak(number, number + 1)) {
            walk_into_slot(walk, number);
            return true;
        }
    }
    return false;
}

void walker_loop(Walk& walk) {
    const auto slots = static_cast<int64_t>(walk.slot_count);
    for (;;) {
        const int64_t number = walk.next_region.fetch_add(1);
        if (number >= walk.regions || beyond_difference(walk, number)) return;
        wait_until([&] { return walk.stop.load() || number < walk.released.load(std::memory_order_acquire) + slots; },
                   walk.slot_freed);
        if (walk.stop.load()) return;
        walk_into_slot(walk, number);
    }
}

// The threads of one stretch of the walk, and its companion's; they are stopped and waited
// for on every way out.
struct Threads {
    Walk& walk;
    const WalkCompanion* companion;
    ThreadLoan running;

    Threads(Walk& w, const WalkCompanion* c) : walk(w), companion(c) {}
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads() { stop(); }
    void stop() {
        walk.stop = true;
        walk.slot_freed.ring();
        if (companion) companion->stop(companion->context);
        running.wait();
    }
};

// The verified chain: every record before `at` was walked from the tail's start.
struct Chain {
    int64_t at;
    int64_t written;  // tail bytes handed to the temporary file, up to here
    ProgressLine& progress;
};

// The region's walk from its remembered start `first` is the chain's own walk from there:
// the chain takes over its records and the progress they showed.
void take_over_walk(const Region& region, unsigned first, Chain& chain) {
    ProgressLine& progress = chain.progress;
    const int64_t before = progress.sprites;
    for (unsigned e = 0; e < region.event_count; ++e) {
        const ProgressEvent& event = region.events[e];
        if (event.index < first) continue;
        progress.sprites = before + static_cast<int64_t>(event.index - first) + 1;
        show_progress(progress, event.end);
    }
    progress.sprites = before + static_cast<int64_t>(region.records - first);
    chain.at = region.end;
}

// Takes the chain through the region; false where it cannot go on in memory. `joined`:
// the chain took over the region's walk.
bool follow(const Walk& walk, const Region& region, Chain& chain, bool& joined) {
    const int64_t region_end = region.start + static_cast<int64_t>(walk.region_size);
    unsigned next_start = 0;
    bool joinable = region.found;
    while (chain.at < region_end) {
        if (joinable) {
            while (next_start < region.start_count && region.starts[next_start] < chain.at) ++next_start;
            if (next_start == region.start_count) {
                joinable = false;
            } else if (region.starts[next_start] == chain.at) {
                take_over_walk(region, next_start, chain);
                joinable = false;
                joined = true;
                continue;
            }
        }
        ScannedRecord record;
        const auto at = static_cast<size_t>(chain.at - region.start);
        if (read_faulted([&] { record = scan_record(region.data, region.available, at); })) return false;
        if (record.result != Scan::record) return false;
        chain.at = region.start + static_cast<int64_t>(record.end);
        ++chain.progress.sprites;
        if (walk.writes) show_progress(chain.progress, chain.at);
    }
    return true;
}

// Writes what the chain has verified in this region, from the bytes it was verified in.
void write_verified(const TailRun& run, const Region& region, Chain& chain, Threads& threads) {
    if (chain.at <= chain.written) return;
    OutStream& temp = *run.temp;
    const auto size = static_cast<size_t>(chain.at - chain.written);
    const size_t done = write_all(temp.fd, region.data + (chain.written - region.start), size);
    if (done < size) {
        int error = errno;
        threads.stop();
        if (error == EFAULT) {
            // The file lost mapped pages after they were walked: the bytes are gone, and
            // so is what this write took of them.
            if (truncate_and_seek(temp.fd, temp.written))
                fatal("\n%s was cut short while it was being patched\n", run.shown_grf.c_str());
            error = errno;
        }
        fail_short_write(size, done, error);
    }
    temp.written += static_cast<int64_t>(done);
    chain.written += static_cast<int64_t>(done);
    if (run.companion) run.companion->wrote(run.companion->context, temp.written);
}

// Sizes the walk from `from` and gives it its slots and, for read windows, their memory
// and the chain's own; false when the memory cannot be had.
bool lay_out_walk(Walk& walk, Region& own, const TailRun& run, int64_t from, bool map) {
    const TailSettings& settings = run.settings;
    walk.fd = run.fd;
    walk.from = from;
    walk.grf_size = run.progress.grf_size;
    walk.map = map;
    walk.writes = run.temp != nullptr;
    walk.compare_fd = run.compare_fd;
    walk.compare_shift = run.compare_shift;
    const size_t mapped_region = walk.writes ? kMappedRegion : kMappedRegionWithoutWrites;
    const size_t mapped_window = walk.writes ? kMappedWindow : kMappedWindowWithoutWrites;
    const size_t region_size = settings.region_size ? settings.region_size : map ? mapped_region : kReadRegion;
    const size_t window_size = settings.window_size ? settings.window_size : map ? mapped_window : kReadWindow;
    walk.region_size = std::max<size_t>(region_size, 1);
    walk.window_size = std::max(window_size, walk.region_size);
    const auto region_bytes = static_cast<int64_t>(walk.region_size);
    walk.regions = (walk.grf_size - from + region_bytes - 1) / region_bytes;
    const auto slots = static_cast<size_t>(std::min<int64_t>(run.walkers + kSpareSlots, walk.regions));
    walk.slots.reset(new (std::nothrow) Region[slots]);
    if (!walk.slots) return false;
    walk.slot_count = slots;
    if (map) return true;
    for (size_t i = 0; i < slots; ++i) {
        walk.slots[i].bytes.reset(new (std::nothrow) unsigned char[walk.window_size]);
        if (!walk.slots[i].bytes) return false;
    }
    own.bytes.reset(new (std::nothrow) unsigned char[walk.window_size]);
    return own.bytes != nullptr;
}

// False when the system will not start them; those started are waited for as ever.
bool start_threads(Threads& threads, const TailRun& run) {
    try {
        if (run.temp && run.companion) run.companion->start(run.companion->context, threads.running);
        for (unsigned i = 0; i < std::min<int64_t>(run.walkers, threads.walk.regions); ++i)
            threads.running.start([&walk = threads.walk] { walker_loop(walk); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Takes the chain through the regions in order, writing as it goes, until the walk ends
// or the chain cannot go on in memory; returns where it stopped.
int64_t follow_regions(Walk& walk, Region& own, const TailRun& run, Threads& threads) {
    TailReport* report = run.settings.report;
    if (report) ++report->stretches;
    Chain chain{walk.from, walk.from, run.progress};
    int64_t chain_released = 0;  // its own copy of `walk.released`
    for (int64_t number = 0; number < walk.regions; ++number) {
        Region& slot = slot_of(walk, number);
        const Region* region = &slot;
        auto walked = [&] { return slot.number.load(std::memory_order_acquire) == number; };
        while (!walked() && help_walk(walk, chain_released))
            if (report) ++report->regions_helped;
        if (!wait_briefly(walked)) {
            // The machine holds this region's walker back: the chain reads and walks the
            // region itself rather than wait; the walker's result is left unused.
            load_region(walk, own, region_start(walk, number));
            own.found = false;
            region = &own;
            if (report) ++report->regions_taken;
        }
        const bool entered = chain.at < region->start + static_cast<int64_t>(walk.region_size);
        bool joined = false;
        const bool goes_on = follow(walk, *region, chain, joined);
        if (report && entered) ++(joined ? report->regions_joined : report->regions_walked);
        if (run.temp) write_verified(run, *region, chain, threads);
        if (!goes_on) break;
        // A slot is free for the walkers once the chain is done with it and its walker too.
        while (chain_released <= number &&
               slot_of(walk, chain_released).number.load(std::memory_order_acquire) == chain_released)
            ++chain_released;
        if (chain_released != walk.released.load(std::memory_order_relaxed)) {
            walk.released.store(chain_released, std::memory_order_release);
            walk.slot_freed.ring();
        }
    }
    return chain.at;
}

}  // namespace

TailSettings& tail_settings() {
    static TailSettings settings;
    return settings;
}

Stretch walk_stretch(const TailRun& run, int64_t from, bool map) {
    Walk walk;
    Region own;  // for a region the chain walks without waiting for its walker
    if (!lay_out_walk(walk, own, run, from, map)) return {false, from};
    FaultCatcher catcher;
    Threads threads(walk, run.companion);
    if (!start_threads(threads, run)) return {false, from};

    const int64_t stopped = follow_regions(walk, own, run, threads);
    threads.stop();
    return {true, stopped, walk.map_failed};
}

AgreeingWalks agreeing_walks(const TailSettings& settings) {
    AgreeingWalks walks;
    walks.map = settings.map_windows && can_map_files();
    // Read windows are memory of the process's own: beside mendrite-diff's buffers no more
    // of them than the tail's walk holds.
    const unsigned most = walks.map ? kMostAgreeingWalkers : kMostReadAgreeingWalkers;
    const unsigned cores = usable_cores();
    walks.walkers = settings.walkers >= 0 ? static_cast<unsigned>(settings.walkers)
                    : cores <= 2          ? cores - 1
                                          : std::min(cores - 1, most);
    return walks;
}

bool walk_agreeing(AgreeingWalks& walks, int old_fd, int64_t old_size, int new_fd, int64_t shift, int64_t from,
                   const TailSettings& settings, int64_t& records, int64_t& stopped) {
    if (walks.walkers == 0 || from >= old_size) return false;
    ProgressLine counted;
    counted.grf_size = old_size;
    const std::string unnamed;
    const TailRun run{old_fd, nullptr, counted, settings, walks.walkers, unnamed, new_fd, shift};
    const Stretch stretch = walk_stretch(run, from, walks.map);
    if (!stretch.walked) {
        walks.walkers = 0;  // as the tail, the rest is walked serially
        return false;
    }
    if (stretch.map_failed) {
        walks.map = false;
        walks.walkers = std::min(walks.walkers, kMostReadAgreeingWalkers);
    }
    records = counted.sprites;
    stopped = stretch.stopped;
    return true;
}
