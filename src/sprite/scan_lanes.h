#pragma once

// The chunk walk by lanes, on vector units wider than the baseline's.
//
// A chunk's place waits on every chunk before it, one load each. Here the walk takes
// groups of 64 bytes: for each 16-byte lane and every offset in it, as if a chunk began
// there, pointer doubling finds where one, two, four chunks and the lane's last lead and
// what they decode to on the way. The walk then waits on one load a lane instead of one a
// chunk, and finds where in its last lane it ends in three more, without a branch.

#include <cstddef>

#include "sprite/record_format.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define MENDRITE_SCAN_X86 1
#endif

namespace scan_lanes {

constexpr size_t kGroup = 64;
constexpr size_t kLane = 16;
constexpr size_t kLanes = kGroup / kLane;
// A group and a chunk starting at its last byte, so that every place the walk reaches
// lies within what is held.
constexpr size_t kReach = kGroup + kLongestChunk;

// The vectors the table making works with, a group wide. Read from memory in another unit:
// where the compiler builds them in registers instead, on some processors that costs
// more than the table making itself.
enum Row { kOnes, kTwos, kSixteens, kLowSeven, kLowFour, kOffsets, kLaneStarts, kRows };
struct alignas(64) Constants {
    unsigned char row[kRows][kGroup];
};
extern const Constants kConstants;

// For a chunk at each offset of a group: where one, two and four chunks lead and what
// they decode to, stopping where the chunks leave the lane, and where they leave it.
// Places are offsets from the group's start; a lane's chunks decode to at most
// 7 * 16 + 128 bytes.
struct Level {
    alignas(64) unsigned char exits[kGroup];
    alignas(64) unsigned char decoded[kGroup];
};
struct LaneTables {
    Level chunk, pair, quad, lane;
};

#ifdef MENDRITE_SCAN_X86

// One step of `level` from offset `r`, where it decodes to no more than is left. A step
// that leaves the lane decodes to all that the lane's chunks from `r` do, so that once the
// walk is known to end within them, no step leaves the lane. Whether a step is taken
// follows the chunks' counts, which no branch predicts; compilers branch on it all the
// same unless told.
inline void lift(const Level& level, size_t& r, unsigned& left) {
    const unsigned decoded = level.decoded[r];
    const size_t exit = level.exits[r];
    const unsigned less = left - decoded;
    __asm__("cmpl %[decoded], %[left]\n\t"
            "cmovael %[less], %[left]\n\t"
            "cmovaeq %[exit], %[r]"
            : [left] "+r"(left), [r] "+r"(r)
            : [decoded] "r"(decoded), [less] "r"(less), [exit] "r"(exit)
            : "cc");
}

// Follows the walk at offset `r` (from the group's start, at least 0) through the group's
// lanes; leaves `r` where the walk left the group or ended. False when it ended there:
// the record's chunks end, or the next one decodes past them.
inline bool follow(const LaneTables& t, size_t& r, unsigned& left) {
    for (size_t lane = 1; lane <= kLanes; ++lane) {
        if (r >= lane * kLane) continue;  // a chunk reached over the lane
        const unsigned decoded = t.lane.decoded[r];
        if (left <= decoded) {
            if (left == decoded) {
                left = 0;
                r = t.lane.exits[r];
            } else {  // after the last chunk that fits
                lift(t.quad, r, left);
                lift(t.pair, r, left);
                lift(t.chunk, r, left);
            }
            return false;
        }
        left -= decoded;
        r = t.lane.exits[r];
    }
    return true;
}

size_t walk_avx2(const unsigned char* data, size_t held, size_t at, unsigned& remaining);

#endif

}  // namespace scan_lanes
