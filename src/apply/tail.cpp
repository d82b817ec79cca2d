#include "apply/tail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "app/console.h"
#include "apply/merge.h"
#include "sprite/files.h"
#include "sprite/scan.h"
#include "sprite/walker.h"
#include "sprite/window.h"

namespace {

constexpr unsigned kMostWalkers = 4;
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
constexpr int64_t kWritebackStep = 8 << 20;
// Regions and their windows. A read window is memory of the process's own, so eleven of
// them ahead of the chain must fit in 2.5 MiB. A mapped one is the page cache's, though
// resident while mapped (eleven stay under 12 MiB), and larger because each mapping and
// its removal cost more than walking a few pages. The overhang past the region takes in
// the record that crosses its end.
constexpr size_t kReadRegion = 160 << 10;
constexpr size_t kReadWindow = (160 + 32) << 10;
constexpr size_t kMappedRegion = 1 << 20;
constexpr size_t kMappedWindow = (1024 + 64) << 10;

int percent_at(int64_t position, int64_t grf_size) { return static_cast<int>(position * 100 / grf_size); }

// The first position past `position` whose percentage is higher, so that a walk divides
// once a percent rather than once a record.
int64_t next_percent_from(int64_t position, int64_t grf_size) {
    return ((percent_at(position, grf_size) + 1) * grf_size + 99) / 100;
}

// A record of the walk after which the percentage differs from the one before it.
struct ProgressEvent {
    uint64_t index;  // counted from the walk's first record
    int64_t end;
};

// One region as a walker read and walked it.
struct Region {
    std::unique_ptr<unsigned char[]> bytes;  // a read window, when the file is not mapped
    FileWindow mapped;
    std::atomic<int64_t> number{-1};  // the region this holds, once walked
    const unsigned char* data = nullptr;  // the window: the file from `start` on
    int64_t start = 0;
    size_t held = 0;
    bool found = false;   // a speculative start was found and walked from
    unsigned starts_held = 0;
    int64_t starts[kRememberedStarts] = {};  // of the walk's first records
    int64_t end = 0;                         // where the walk stopped: a record boundary
    uint64_t records = 0;                    // walked from starts[0] to end
    unsigned events_held = 0;
    ProgressEvent events[kMostEvents] = {};

    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region() { unmap_window(mapped); }
};

struct Walk {
    int fd = -1;
    int64_t from = 0;
    int64_t grf_size = 0;
    size_t region_size = 0;
    size_t window_size = 0;
    int64_t regions = 0;
    std::unique_ptr<Region[]> slots;  // region k is held by slot k % slot_count
    size_t slot_count = 0;
    bool map = false;                     // windows are mapped, not read
    std::atomic<bool> map_failed{false};  // a window could not be mapped

    // Waking a sleeping thread costs more here than walking a region, so nobody is woken:
    // a thread that has to wait looks again after a short sleep.
    std::atomic<int64_t> next_region{0};
    std::atomic<int64_t> released{0};  // the chain is done with every region below this
    std::atomic<bool> stop{false};
};

// Early writeback of the temporary file, away from the chain's thread.
struct Writeback {
    int fd = -1;
    std::atomic<int64_t> written{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> refused{false};  // the descriptor cannot take the hint
};

// Threads on the chain's path look again soon; the writeback, which nothing waits on, seldom.
constexpr auto kShortNap = std::chrono::microseconds(20);
constexpr auto kLongNap = std::chrono::milliseconds(1);

// Looks again after yielding, then after naps, until it is ready or, when `tries` is
// given, that many looks have failed.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::microseconds nap = kShortNap, unsigned tries = 0) {
    for (unsigned tried = 0; !ready(); ++tried) {
        if (tries != 0 && tried == tries) return false;
        if (tried < 16)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(nap);
    }
    return true;
}

// Waits a little, about as long as walking a few records.
template <typename Ready>
bool ready_soon(Ready ready) {
    return wait_until(ready, kShortNap, 24);
}

bool probe(const unsigned char* bytes, size_t held, size_t at) {
    unsigned chunked = 0;
    for (unsigned walked = 0; walked < kProbeRecords; ++walked) {
        if (at + 2 <= held && get_u16(bytes + at) > kProbeLargestSize) return false;
        ScannedRecord record = scan_record(bytes, held, at);
        if (record.result != Scan::record) return false;
        chunked += record.chunked;
        at = record.end;
    }
    return chunked >= kProbeChunked;
}

// A region cut short by the end of the file, by a failing read or by a window that could
// not be mapped holds what it could get; the chain then meets the shortfall at the file.
void load_region(Walk& w, Region& r, int64_t start) {
    r.start = start;
    if (w.map) {
        if (!map_window(r.mapped, w.fd, start, w.window_size)) w.map_failed = true;
        r.data = r.mapped.data;
        r.held = r.mapped.held;
    } else {
        r.held = read_fully_at(w.fd, r.bytes.get(), w.window_size, start);
        r.data = r.bytes.get();
    }
}

void forget_walk(Region& r) {
    r.found = false;
    r.starts_held = 0;
    r.events_held = 0;
    r.records = 0;
    r.end = r.start;
}

void walk_loaded(const Walk& w, Region& r) {
    const unsigned char* bytes = r.data;
    const size_t limit = std::min(w.region_size, r.held);
    size_t at = 0;
    while (at < limit && !probe(bytes, r.held, at)) ++at;
    if (at >= limit) return;
    r.found = true;
    int64_t next_percent = next_percent_from(r.start + static_cast<int64_t>(at), w.grf_size);
    while (at < w.region_size) {
        ScannedRecord record = scan_record(bytes, r.held, at);
        if (record.result != Scan::record) break;
        const int64_t from = r.start + static_cast<int64_t>(at);
        const int64_t to = r.start + static_cast<int64_t>(record.end);
        if (to >= next_percent) {
            if (r.events_held == kMostEvents) break;
            r.events[r.events_held++] = {r.records, to};
            next_percent = next_percent_from(to, w.grf_size);
        }
        if (r.starts_held < kRememberedStarts) r.starts[r.starts_held++] = from;
        ++r.records;
        at = record.end;
    }
    r.end = r.start + static_cast<int64_t>(at);
}

void walk_region(Walk& w, Region& r, int64_t number) {
    load_region(w, r, w.from + number * static_cast<int64_t>(w.region_size));
    forget_walk(r);
    // The file was cut short under the window: the chain finds out at the file.
    if (!without_fault([&] { walk_loaded(w, r); })) {
        forget_walk(r);
        r.held = 0;
    }
}

// Walks region `number` in its slot and shows the chain that it is there.
void walk_into_slot(Walk& w, int64_t number) {
    Region& r = w.slots[static_cast<size_t>(number % static_cast<int64_t>(w.slot_count))];
    walk_region(w, r, number);
    r.number.store(number, std::memory_order_release);
}

// The chain, while its next region is not walked yet, walks one that nobody has taken and
// that has a free slot, as a walker would; false when there is none.
bool help_walk(Walk& w, int64_t released) {
    const auto slots = static_cast<int64_t>(w.slot_count);
    const int64_t limit = std::min(w.regions, released + slots);
    int64_t number = w.next_region.load();
    while (number < limit) {
        if (w.next_region.compare_exchange_weak(number, number + 1)) {
            walk_into_slot(w, number);
            return true;
        }
    }
    return false;
}

void walker_loop(Walk& w) {
    const auto slots = static_cast<int64_t>(w.slot_count);
    for (;;) {
        const int64_t number = w.next_region.fetch_add(1);
        if (number >= w.regions) return;
        wait_until([&] { return w.stop.load() || number < w.released.load(std::memory_order_acquire) + slots; });
        if (w.stop.load()) return;
        walk_into_slot(w, number);
    }
}

void writeback_loop(Writeback& wb) {
    int64_t hinted = wb.written.load();
    for (;;) {
        int64_t written = 0;
        wait_until([&] { return wb.stop.load() || (written = wb.written.load()) - hinted >= kWritebackStep; },
                   kLongNap);
        if (wb.stop.load()) return;
        // Only a hint: the final sync reports real failures.
        if (!hint_writeback(wb.fd, hinted, written - hinted)) {
            wb.refused = true;
            return;
        }
        hinted = written;
    }
}

// The threads of one stretch of the walk; they are stopped and joined on every way out.
struct Threads {
    Walk& walk;
    Writeback& writeback;
    std::vector<std::thread> running;

    ~Threads() { stop(); }
    void stop() {
        walk.stop = true;
        writeback.stop = true;
        for (auto& thread : running) thread.join();
        running.clear();
    }
};

// The verified chain: every record before `at` was walked from the tail's start.
struct Chain {
    int64_t at;
    int64_t written;  // tail bytes handed to the temporary file, up to here
    int64_t counter;
    int last_shown;
};

// The region's walk from its remembered start `first` is the chain's own walk from there.
void join_walk(const Walk& w, const Region& r, unsigned first, Chain& c) {
    const int64_t before = c.counter;
    for (unsigned e = 0; e < r.events_held; ++e) {
        const ProgressEvent& event = r.events[e];
        if (event.index < first) continue;
        show_progress(event.end, w.grf_size, before + static_cast<int64_t>(event.index - first) + 1, c.last_shown);
    }
    c.counter = before + static_cast<int64_t>(r.records - first);
    c.at = r.end;
}

// Takes the chain through the region; false where it cannot go on in memory.
bool follow(const Walk& w, const Region& r, Chain& c, TailReport* report) {
    const int64_t region_end = r.start + static_cast<int64_t>(w.region_size);
    unsigned next_start = 0;
    bool joinable = r.found;
    if (report && c.at < region_end) ++report->regions_walked;
    while (c.at < region_end) {
        if (joinable) {
            while (next_start < r.starts_held && r.starts[next_start] < c.at) ++next_start;
            if (next_start == r.starts_held) {
                joinable = false;
            } else if (r.starts[next_start] == c.at) {
                join_walk(w, r, next_start, c);
                joinable = false;
                if (report) --report->regions_walked, ++report->regions_joined;
                continue;
            }
        }
        ScannedRecord record;
        const auto at = static_cast<size_t>(c.at - r.start);
        if (!without_fault([&] { record = scan_record(r.data, r.held, at); })) return false;
        if (record.result != Scan::record) return false;
        c.at = r.start + static_cast<int64_t>(record.end);
        ++c.counter;
        show_progress(c.at, w.grf_size, c.counter, c.last_shown);
    }
    return true;
}

// Writes what the chain has verified in this region, from the bytes it was verified in.
void write_verified(OutStream& temp, const Region& r, Chain& c, Threads& threads, const std::string& shown_grf) {
    if (c.at <= c.written) return;
    const auto size = static_cast<size_t>(c.at - c.written);
    const size_t done = write_all(temp.fd, r.data + (c.written - r.start), size);
    if (done < size) {
        int error = errno;
        threads.stop();
        if (error == EFAULT) {
            // The file lost mapped pages after they were walked: the bytes are gone, and
            // so is what this write took of them.
            if (cut_back(temp.fd, temp.written))
                fatal("\n%s was cut short while it was being patched\n", shown_grf.c_str());
            error = errno;
        }
        fatal("Error while writing, wanted %d, wrote %d: %s", static_cast<int>(size), static_cast<int>(done),
              std::strerror(error));
    }
    temp.written += static_cast<int64_t>(done);
    c.written += static_cast<int64_t>(done);
    threads.writeback.written.store(temp.written);
}

struct Stretch {
    bool walked;  // false: the threads or their memory could not be had
    int64_t stopped;
    bool map_failed = false;  // a window could not be mapped: the rest is read instead
};

// Walks and writes from `from` while the chain can go on in memory.
Stretch walk_stretch(int fd, OutStream& temp, int64_t from, int64_t grf_size, int64_t& counter, int& last_shown,
                     const TailSettings& settings, unsigned walkers, bool map, const std::string& shown_grf) {
    Walk w;
    w.fd = fd;
    w.from = from;
    w.grf_size = grf_size;
    w.map = map;
    const size_t region_size = settings.region_size ? settings.region_size : map ? kMappedRegion : kReadRegion;
    const size_t window_size = settings.window_size ? settings.window_size : map ? kMappedWindow : kReadWindow;
    w.region_size = std::max<size_t>(region_size, 1);
    w.window_size = std::max(window_size, w.region_size);
    w.regions = (grf_size - from + static_cast<int64_t>(w.region_size) - 1) / static_cast<int64_t>(w.region_size);
    const auto slots = static_cast<size_t>(std::min<int64_t>(walkers + kSpareSlots, w.regions));
    w.slots.reset(new (std::nothrow) Region[slots]);
    if (!w.slots) return {false, from};
    w.slot_count = slots;
    Region own;  // for a region the chain walks without waiting for its walker
    if (!map) {
        for (size_t i = 0; i < slots; ++i) {
            w.slots[i].bytes.reset(new (std::nothrow) unsigned char[w.window_size]);
            if (!w.slots[i].bytes) return {false, from};
        }
        own.bytes.reset(new (std::nothrow) unsigned char[w.window_size]);
        if (!own.bytes) return {false, from};
    }
    FaultCatcher catcher;
    Writeback wb;
    wb.fd = temp.fd;
    wb.written = temp.written;
    Threads threads{w, wb, {}};
    try {
        if (temp.writeback_hints) threads.running.emplace_back(writeback_loop, std::ref(wb));
        for (unsigned i = 0; i < std::min<int64_t>(walkers, w.regions); ++i)
            threads.running.emplace_back(walker_loop, std::ref(w));
    } catch (const std::system_error&) {
        return {false, from};
    }

    if (settings.report) ++settings.report->stretches;
    Chain c{from, from, counter, last_shown};
    int64_t released = 0;
    for (int64_t k = 0; k < w.regions; ++k) {
        Region& slot = w.slots[static_cast<size_t>(k % static_cast<int64_t>(slots))];
        const Region* r = &slot;
        auto walked = [&] { return slot.number.load(std::memory_order_acquire) == k; };
        while (!walked() && help_walk(w, released))
            if (settings.report) ++settings.report->regions_helped;
        if (!ready_soon(walked)) {
            // The machine holds this region's walker back: the chain reads and walks the
            // region itself rather than wait; the walker's result is left unused.
            load_region(w, own, from + k * static_cast<int64_t>(w.region_size));
            own.found = false;
            r = &own;
            if (settings.report) ++settings.report->regions_taken;
        }
        const bool goes_on = follow(w, *r, c, settings.report);
        write_verified(temp, *r, c, threads, shown_grf);
        if (!goes_on) break;
        // A slot is free for the walkers once the chain is done with it and its walker too.
        while (released <= k &&
               w.slots[static_cast<size_t>(released % static_cast<int64_t>(slots))].number.load(
                   std::memory_order_acquire) == released)
            ++released;
        w.released.store(released, std::memory_order_release);
    }
    threads.stop();
    if (wb.refused) temp.writeback_hints = false;
    temp.writeback_from = temp.written;
    counter = c.counter;
    last_shown = c.last_shown;
    return {true, c.at, w.map_failed};
}

unsigned walkers_for(const TailSettings& settings) {
    if (settings.walkers >= 0) return static_cast<unsigned>(settings.walkers);
    // On two cores one walker and the chain, which walks too while it waits, share them.
    const unsigned cores = usable_cores();
    return cores <= 2 ? cores - 1 : std::min(cores, kMostWalkers);
}

// One record as the serial walk does it; false at the end of the stream.
bool serial_step(InStream& grf, OutStream& temp, int64_t grf_size, int64_t& counter, int& last_shown) {
    if (!copy_sprite(grf, &temp)) return false;
    ++counter;
    show_progress(in_position(grf), grf_size, counter, last_shown);
    return true;
}

}  // namespace

TailSettings& tail_settings() {
    static TailSettings settings;
    return settings;
}

void copy_tail(InStream& grf, OutStream& temp, int64_t grf_size, int64_t& counter, int& last_shown,
               const std::string& shown_grf, const TailSettings& settings) {
    const unsigned walkers = walkers_for(settings);
    auto worth_walking = [&] {
        const int64_t left = grf_size - in_position(grf);
        return left > 0 && left >= settings.serial_below;
    };
    if (walkers > 0 && !grf.eof && grf.tee == nullptr && worth_walking()) {
        // The stretches keep the last shown percentage at the chain's own, as every serial
        // step leaves it; a tail that has shown nothing yet begins with one serial step.
        bool more = true;
        if (last_shown != percent_at(in_position(grf), grf_size))
            more = serial_step(grf, temp, grf_size, counter, last_shown);
        bool map = settings.map_windows && windows_can_map();
        while (more && worth_walking()) {
            out_flush(temp);
            Stretch stretch = walk_stretch(grf.fd, temp, in_position(grf), grf_size, counter, last_shown, settings,
                                           walkers, map, shown_grf);
            if (!stretch.walked) break;
            if (stretch.map_failed) map = false;
            // The record where the chain stopped is walked from the file, with the serial
            // walk's own reads, messages and end.
            in_seek(grf, stretch.stopped);
            more = serial_step(grf, temp, grf_size, counter, last_shown);
        }
        if (!more) return;
    }
    in_tee(grf, &temp);
    while (serial_step(grf, temp, grf_size, counter, last_shown)) {
    }
    in_untee(grf);
}
