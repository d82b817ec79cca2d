#include "sprite/scan_lanes.h"

#ifdef MENDRITE_SCAN_X86

#include <immintrin.h>

namespace scan_lanes {

namespace {

#define MENDRITE_AVX2 __attribute__((target("avx2")))

// A row's half at `half` (0 or 1).
MENDRITE_AVX2 __m256i row(Row r, size_t half = 0) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kConstants.row[r] + half * kGroup / 2));
}

MENDRITE_AVX2 void store(Level& level, size_t half, __m256i exit, __m256i decoded) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(level.exits + half * kGroup / 2),
                       _mm256_add_epi8(exit, row(kLaneStarts, half)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(level.decoded + half * kGroup / 2), decoded);
}

// The tables of half a group (0 or 1): two lanes, each byte of which taken for a code.
MENDRITE_AVX2 void make_tables(const unsigned char* group, LaneTables& t, size_t half) {
    const __m256i one = row(kOnes), sixteen = row(kSixteens);
    const __m256i last = _mm256_sub_epi8(sixteen, one);
    const __m256i code = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + half * kGroup / 2));
    const __m256i backref = _mm256_cmpgt_epi8(_mm256_setzero_si256(), code);
    // A literal run decodes to its code (128 for 0) and reaches one further.
    const __m256i run = _mm256_add_epi8(_mm256_and_si256(_mm256_sub_epi8(code, one), row(kLowSeven)), one);
    const __m256i field = _mm256_and_si256(_mm256_srli_epi16(code, 3), row(kLowFour));
    __m256i decoded = _mm256_blendv_epi8(run, _mm256_sub_epi8(sixteen, field), backref);
    __m256i exit = _mm256_add_epi8(row(kOffsets), _mm256_blendv_epi8(_mm256_add_epi8(run, one), row(kTwos), backref));
    // A lane holds at most 8 chunks: three doublings reach past it from any offset. A
    // shuffle reads within its lane, the one the table's offsets are from.
    Level* levels[] = {&t.chunk, &t.pair, &t.quad, &t.lane};
    for (int step = 0; step < 3; ++step) {
        store(*levels[step], half, exit, decoded);
        const __m256i inside = _mm256_cmpeq_epi8(_mm256_max_epu8(exit, last), last);
        decoded = _mm256_add_epi8(decoded, _mm256_and_si256(_mm256_shuffle_epi8(decoded, exit), inside));
        exit = _mm256_blendv_epi8(exit, _mm256_shuffle_epi8(exit, exit), inside);
    }
    store(t.lane, half, exit, decoded);
}

}  // namespace

MENDRITE_AVX2 size_t walk_avx2(const unsigned char* data, size_t held, size_t at, unsigned& remaining) {
    unsigned left = remaining;
    size_t group = at, r = 0;  // the walk is at group + r
    LaneTables t;
    for (; left != 0 && held >= kReach && group <= held - kReach; group += kGroup, r -= kGroup) {
        make_tables(data + group, t, 0);
        make_tables(data + group, t, 1);
        if (!follow(t, r, left)) break;
    }
    remaining = left;
    return group + r;
}

}  // namespace scan_lanes

#endif
