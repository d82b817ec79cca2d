#include "sprite/scan.h"

#include <algorithm>
#include <cstring>

#include "sprite/little_endian.h"
#include "sprite/record_format.h"
#include "sprite/scan_blocks.h"

namespace {

// The chunk walk is a chain: each chunk's place waits on the code before it. Working out
// a block's advances at once, as if every byte were a code (vector instructions do it),
// leaves the chain one load per chunk, with no branch on the chunk's kind to mispredict.
// Walks the chunks at data[at], of a stream that decodes to `remaining` more bytes, as far
// as they lie well within the `held` bytes; returns where it stopped: where the chunks
// end, before a chunk that decodes to more than is left, or near `held`. Kept out of line:
// the per-record code around it stays small, which the walk of many small records feels.
[[gnu::noinline]] size_t walk_chunks_held(const unsigned char* data, size_t held, size_t at, unsigned& remaining) {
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

// The chunks by blocks where enough lie ahead, one by one near `held`.
[[gnu::always_inline]] inline ScanStep scan_chunks(RecordCursor& c, const unsigned char* data, size_t held, size_t reserve) {
    size_t at = c.at;
    unsigned remaining = c.remaining;
    ScanStep step = ScanStep::record;
    while (remaining != 0) {
        at = walk_chunks_held(data, held, at, remaining);
        if (remaining == 0) break;
        if (at >= held || held - at < reserve || held - at < chunk_advance(data[at])) {
            step = ScanStep::more;
            break;
        }
        const unsigned code = data[at];
        const unsigned length = kDecodedLength[code];
        at += chunk_advance(code);
        if (remaining < length) {
            c.length = length;
            step = ScanStep::overrun;
            break;
        }
        remaining -= length;
    }
    c.at = at;
    c.remaining = remaining;
    return step;
}

// Inlined into each caller, so that scan_record's cursor stays in registers and its zero
// reserve drops out of the chunk loop.
[[gnu::always_inline]] inline ScanStep scan_step(RecordCursor& c, const unsigned char* data, size_t held,
                                                 size_t reserve) {
    switch (c.part) {
    case RecordPart::size:
        if (held < 2 || c.at > held - 2) return ScanStep::more;
        c.size = get_u16(data + c.at);
        c.at += 2;
        if (c.size == 0) return ScanStep::terminator;
        c.part = RecordPart::info;
        [[fallthrough]];
    case RecordPart::info: {
        if (c.at >= held) return ScanStep::more;
        const unsigned info = data[c.at++];
        c.part = RecordPart::bulk;
        if (info == kPseudoSprite) {
            c.bulk = c.size;
        } else if (info & kUncompressed) {
            c.bulk = c.size - 1;
        } else {
            if (c.size < kSmallestRealSprite) return ScanStep::bad_size;
            c.bulk = kSpriteHeader;
            c.chunks_follow = true;
        }
    }
        [[fallthrough]];
    case RecordPart::bulk:
        if (c.bulk > held - c.at) return ScanStep::more;
        c.at += c.bulk;
        c.bulk = 0;
        if (!c.chunks_follow) return ScanStep::record;
        c.part = RecordPart::chunks;
        c.remaining = c.size - kSmallestRealSprite;
        c.chunked = c.remaining != 0;
        [[fallthrough]];
    case RecordPart::chunks: return scan_chunks(c, data, held, reserve);
    }
    return ScanStep::more;
}

}  // namespace

ScanStep scan_on(RecordCursor& c, const unsigned char* data, size_t held, size_t reserve) {
    return scan_step(c, data, held, reserve);
}

ScannedRecord scan_record(const unsigned char* data, size_t held, size_t at) {
    RecordCursor cursor;
    cursor.at = at;
    ScannedRecord r;
    switch (scan_step(cursor, data, held, 0)) {
    case ScanStep::record: r.result = Scan::record; break;
    case ScanStep::terminator: r.result = Scan::terminator; break;
    default: return r;
    }
    r.end = cursor.at;
    r.chunked = cursor.chunked;
    return r;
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
