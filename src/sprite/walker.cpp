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
    if (*chunk & kBackReference) fail_short_read(in, 1, 0);
    fail_short_read(in, kDecodedLength[*chunk], in_available(in));
}

// One record, scanned where it lies in the read buffer. A part that runs past the bytes
// held (a field, a bulk run, a chunk near the buffer's end) is read by itself, so that the
// buffer is refilled where the record's reads need it, and a record that the file cuts
// short fails with the message of the read that came up short.
bool pass_record(InStream& in) {
    RecordCursor record;
    record.at = in.pos;
    for (;;) {
        // Near the end of the buffer each chunk is read with the longest chunk at hand.
        const size_t reserve = in.drained ? 0 : kLongestChunk;
        const ScanStep step = scan_on(record, in.buf, in.len, reserve);
        in.pos = record.at;
        switch (step) {
        case ScanStep::record: return true;
        case ScanStep::terminator: return false;
        case ScanStep::bad_size:
            fatal("\nBad sprite size %d at GRF file pos %lld\n", static_cast<int>(record.size),
                  static_cast<long long>(in_position(in)));
        case ScanStep::overrun:
            fatal("\nOops, got too many bytes. How did that happen?\nSize is %d, len is %d at GRF file pos %lld\n",
                  static_cast<int>(record.remaining), static_cast<int>(record.length),
                  static_cast<long long>(in_position(in)));
        case ScanStep::more: break;
        }
        switch (record.part) {
        case RecordPart::size:
        case RecordPart::info: {
            const size_t field = record.part == RecordPart::size ? 2 : 1;
            if (in_fill(in, field) < field) {
                in.eof = true;
                fail_short_read(in, 1, 0);
            }
            break;
        }
        case RecordPart::bulk:
            copy_bytes(in, static_cast<int64_t>(record.bulk));
            record.bulk = 0;
            break;
        case RecordPart::chunks: {
            in_fill(in, kLongestChunk);
            const unsigned char* p = in.buf + in.pos;
            if (in.pos == in.len) {
                in.eof = true;
                fail_short_read(in, 1, 0);
            }
            if (in_available(in) < chunk_advance(*p)) fail_cut_chunk(in, p);
            break;
        }
        }
        record.at = in.pos;
    }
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
    bool walked = pass_record(in);
    if (own_tee) in_untee(in);
    return walked;
}
