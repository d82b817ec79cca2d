#include "sprite/scan.h"

#include <algorithm>
#include <cstring>

#include "sprite/record_format.h"
#include "sprite/scan_blocks.h"
#include "sprite/stream.h"

namespace {

constexpr size_t kFixedFields = 3 + kSpriteHeader;  // size, info and the sprite header

}  // namespace

ScannedRecord scan_record(const unsigned char* data, size_t held, size_t at) {
    ScannedRecord r;
    if (at + 2 > held) return r;
    const unsigned size = get_u16(data + at);
    if (size == 0) {
        r.result = Scan::terminator;
        r.end = at + 2;
        return r;
    }
    if (at + 3 > held) return r;
    const unsigned info = data[at + 2];
    size_t end;
    if (info == kPseudoSprite) {
        end = at + 3 + size;
    } else if (info & kUncompressed) {
        end = at + 2 + size;
    } else {
        if (size < kSmallestRealSprite) return r;
        unsigned remaining = size - kSmallestRealSprite;
        r.chunked = remaining != 0;
        end = walk_chunks_held(data, held, at + kFixedFields, remaining);
        while (remaining != 0) {
            if (end >= held) return r;
            const unsigned code = data[end];
            const unsigned length = kDecodedLength[code];
            end += chunk_advance(code);
            if (remaining < length) return r;
            remaining -= length;
        }
    }
    if (end > held) return r;
    r.result = Scan::record;
    r.end = end;
    return r;
}

// The chunk walk is a chain: each chunk's place waits on the code before it. Working out
// a block's advances at once, as if every byte were a code (vector instructions do it),
// leaves the chain one load per chunk, with no branch on the chunk's kind to mispredict.
size_t walk_chunks_held(const unsigned char* data, size_t held, size_t at, unsigned& remaining) {
    constexpr size_t kBlock = 128;
    constexpr size_t kReach = kBlock + kLongestChunk;  // a block and the chunk that runs out of it
    at = walk_chunk_groups(data, held, at, remaining);  // on wider units, where there are any
    unsigned left = remaining;  // a local, which the stores into `advance` cannot alias
    while (left != 0 && held >= kReach && at <= held - kReach) {
        const unsigned char* block = data + at;
        unsigned char advance[kBlock];
        for (size_t i = 0; i < kBlock; ++i) advance[i] = static_cast<unsigned char>(chunk_advance(block[i]));
        size_t i = 0;
        while (i < kBlock) {
            const unsigned length = kDecodedLength[block[i]];
            if (left < length) break;
            i += advance[i];
            left -= length;
            if (left == 0) break;
        }
        at += i;
        if (i < kBlock && left != 0) break;  // before a chunk that decodes past the record
    }
    remaining = left;
    return at;
}

// memcmp finds a difference far faster than a byte loop, which then only has to place it
// within one block.
size_t first_difference(const unsigned char* a, const unsigned char* b, size_t size) {
    constexpr size_t kBlock = 4096;
    for (size_t at = 0; at < size; at += kBlock) {
        const size_t step = std::min(kBlock, size - at);
        if (std::memcmp(a + at, b + at, step) != 0)
            return static_cast<size_t>(std::mismatch(a + at, a + at + step, b + at).first - a);
    }
    return size;
}
