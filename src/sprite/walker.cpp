#include "sprite/walker.h"

#include <algorithm>

#include "os/failure.h"
#include "sprite/record_format.h"
#include "sprite/scan.h"

namespace {

// Reports a chunk that the file cuts off, as the chunk's own reads would.
[[noreturn]] void fail_cut_chunk(InStream& in, const unsigned char* chunk) {
    in.pos = static_cast<size_t>(chunk + 1 - in.buf);
    in.eof = true;
    if (*chunk & 0x80) fail_short_read(in, 1, 0);
    fail_short_read(in, kDecodedLength[*chunk], in_available(in));
}

// The chunk stream of a compressed sprite, decoding to `remaining` bytes. This loop sees
// every chunk of every sprite, so it stays a scan of the read buffer: by blocks where the
// buffer holds enough ahead, chunk by chunk near its end, refilled only there.
void walk_chunks(InStream& in, unsigned remaining) {
    const unsigned char* p = in.buf + in.pos;
    const unsigned char* end = in.buf + in.len;
    while (remaining != 0) {
        p = in.buf + walk_chunks_held(in.buf, in.len, static_cast<size_t>(p - in.buf), remaining);
        if (remaining == 0) break;
        if (end - p < static_cast<ptrdiff_t>(kLongestChunk)) {
            in.pos = static_cast<size_t>(p - in.buf);
            in_fill(in, kLongestChunk);
            p = in.buf + in.pos;
            end = in.buf + in.len;
            if (p == end) {
                in.eof = true;
                fail_short_read(in, 1, 0);
            }
            if (end - p < static_cast<ptrdiff_t>(chunk_advance(*p))) fail_cut_chunk(in, p);
        }
        const unsigned code = *p;
        const unsigned length = kDecodedLength[code];
        p += chunk_advance(code);
        if (remaining < length) {
            in.pos = static_cast<size_t>(p - in.buf);
            fatal("\nOops, got too many bytes. How did that happen?\nSize is %d, len is %d at GRF file pos %lld\n",
                  static_cast<int>(remaining), static_cast<int>(length), static_cast<long long>(in_position(in)));
        }
        remaining -= length;
    }
    in.pos = static_cast<size_t>(p - in.buf);
}

bool walk_record(InStream& in) {
    unsigned size = get_u16(in_take(in, 2, 1));
    if (size == 0) return false;
    unsigned info = *in_take(in, 1, 1);
    if (info == kPseudoSprite) {
        copy_bytes(in, size);
    } else if (info & kUncompressed) {
        copy_bytes(in, size - 1);
    } else {
        if (size < kSmallestRealSprite)
            fatal("\nBad sprite size %d at GRF file pos %lld\n", static_cast<int>(size),
                  static_cast<long long>(in_position(in)));
        copy_bytes(in, kSpriteHeader);
        walk_chunks(in, size - kSmallestRealSprite);
    }
    return true;
}

}  // namespace

void copy_bytes(InStream& in, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        size_t want = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(in.cap)));
        size_t avail = in_fill(in, want);
        if (avail == 0) {
            // Report the shortfall in the bulk copy's own chunks.
            int64_t chunk_start = done - done % static_cast<int64_t>(kTransferChunk);
            in.eof = true;
            fail_short_read(in, static_cast<size_t>(std::min<int64_t>(kTransferChunk, count - chunk_start)),
                            static_cast<size_t>(done - chunk_start));
        }
        size_t step = std::min(avail, want);
        in.pos += step;
        done += static_cast<int64_t>(step);
    }
}

bool copy_sprite(InStream& in, OutStream* out) {
    if (in.eof) return false;
    // A caller that copies many records in a row tees the stream itself, so that they
    // pass as one span.
    bool own_tee = out && in.tee != out;
    if (own_tee) in_tee(in, out);
    bool walked = walk_record(in);
    if (own_tee) in_untee(in);
    return walked;
}
