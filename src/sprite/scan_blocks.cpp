/*
 * Picks the widest chunk walk the processor can run and sends walk_chunk_groups to it through a
 * function pointer. The choice is made on first use, a null pointer meaning none yet, and
 * limit_scan_units replaces it. The constant rows that the vector walk loads are built here too.
 */
#include "sprite/scan_blocks.h"

#include <algorithm>
#include <atomic>

#include "sprite/scan_lanes.h"

const scan_lanes::Constants scan_lanes::kConstants = [] {
    Constants c{};
    const unsigned char fill[] = {1, 2, 16, 0x7F, 0x0F};
    for (size_t i = 0; i < kGroup; ++i) {
        for (int r = kOnes; r <= kLowFour; ++r) c.row[r][i] = fill[r];
        // Byte 37 gets offset 5 here and lane start 32 below, which add up to its place in the
        // group.
        c.row[kOffsets][i] = static_cast<unsigned char>(i % kLane);
        c.row[kLaneStarts][i] = static_cast<unsigned char>(i - i % kLane);
    }
    return c;
}();

namespace {

using Walk = size_t (*)(const unsigned char*, size_t, size_t, unsigned&);

ScanUnits widest_units() {
#ifdef MENDRITE_SCAN_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ScanUnits::avx2;
#endif
    return ScanUnits::plain;
}

size_t walk_plain(const unsigned char*, size_t, size_t at, unsigned&) { return at; }

Walk walk_for(ScanUnits units) {
#ifdef MENDRITE_SCAN_X86
    if (units == ScanUnits::avx2) return scan_lanes::walk_avx2;
#endif
    (void)units;
    return walk_plain;
}

// Chosen on first use; the walk's threads only read it.
std::atomic<ScanUnits> units_in_use{ScanUnits::plain};
std::atomic<Walk> walk_in_use{nullptr};

ScanUnits choose(ScanUnits units) {
    units_in_use.store(units, std::memory_order_relaxed);
    // Stored last, with release, so that an acquire load that sees a walk also sees its units.
    walk_in_use.store(walk_for(units), std::memory_order_release);
    return units;
}

}  // namespace

ScanUnits scan_units() {
    if (!walk_in_use.load(std::memory_order_acquire)) choose(widest_units());
    return units_in_use.load(std::memory_order_relaxed);
}

// Starts from the widest units each time, so a later call can raise the limit again.
ScanUnits limit_scan_units(ScanUnits most) { return choose(std::min(widest_units(), most)); }

size_t walk_chunk_groups(const unsigned char* data, size_t held, size_t at, unsigned& remaining) {
    Walk walk = walk_in_use.load(std::memory_order_relaxed);
    if (!walk) {
        scan_units();
        walk = walk_in_use.load(std::memory_order_relaxed);
    }
    return walk(data, held, at, remaining);
}
