/*
 * Buffers reads and writes over file descriptors and passes consumed input on to a tee. Taking
 * bytes only moves `pos`; the span from `tee_from` to `pos` goes to out_put when the buffer is
 * about to be refilled, or on in_tee_flush or in_untee. Output collects in its own buffer until it
 * no longer fits or is flushed, and each write may start writeback.
 */
#include "sprite/stream.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "os/failure.h"
#include "os/error.h"
#include "os/handle.h"

namespace {

void hand_over_tee(InStream& in) {
    if (in.tee && in.pos > in.tee_from) out_put(*in.tee, in.buf + in.tee_from, in.pos - in.tee_from);
    in.tee_from = in.pos;
}

// Writes until done or an error; returns the bytes written, short only with errno set.
size_t write_fully(OutStream& out, const unsigned char* data, size_t size) {
    size_t done = write_all(out.fd, data, size);
    out.written += static_cast<int64_t>(done);
    if (done == size) start_writeback(out.fd, out.writeback, out.written);  // a failure keeps its errno
    return done;
}

void write_checked(OutStream& out, const unsigned char* data, size_t size) {
    size_t done = write_fully(out, data, size);
    if (done < size) fail_short_write(size, done, errno);
}
}  // namespace

void start_writeback(int fd, Writeback& writeback, int64_t written) {
    // With nothing hinted yet, 7 MiB written does nothing; at 9 MiB all 9 are hinted and `from`
    // moves there.
    if (!writeback.hints || written - writeback.from < kWritebackStep) return;
    // Only a hint: the final sync reports real failures.
    if (!hint_writeback(fd, writeback.from, written - writeback.from)) writeback.hints = false;
    writeback.from = written;
}

std::unique_ptr<unsigned char[]> allocate_buffer(size_t size) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer) fatal("Out of memory.\n");
    return buffer;
}

void in_attach(InStream& in, int fd, unsigned char* buf, size_t cap) {
    in = InStream{};
    in.fd = fd;
    in.buf = buf;
    in.cap = cap;
}

void out_attach(OutStream& out, int fd, unsigned char* buf, size_t cap) {
    out = OutStream{};
    out.fd = fd;
    out.buf = buf;
    out.cap = cap;
}

size_t in_fill(InStream& in, size_t need) {
    if (in.len - in.pos >= need || in.drained) return in.len - in.pos;
    // The move below overwrites consumed bytes, so the tee must have them first.
    hand_over_tee(in);
    std::memmove(in.buf, in.buf + in.pos, in.len - in.pos);
    // Keeps in_position unchanged: base 1000 with pos 300 becomes base 1300 with pos 0.
    in.base += static_cast<int64_t>(in.pos);
    in.len -= in.pos;
    in.pos = 0;
    in.tee_from = 0;
    while (in.len < need) {
        // Asks for all the free room, not just `need`, so that small needs still make large reads.
        long n = read_some(in.fd, in.buf + in.len, in.cap - in.len);
        if (n < 0 && errno == EINTR) continue;
        // An error is only recorded here, and bytes already held stay readable; the caller that
        // finds too few raises it.
        if (n <= 0) {
            in.read_error = n < 0 ? errno : 0;
            in.drained = true;
            break;
        }
        in.len += static_cast<size_t>(n);
    }
    return in.len;
}

void in_seek(InStream& in, int64_t offset) {
    in.eof = false;
    // The end of the held bytes counts as inside, since the descriptor already stands there. A tee
    // span still pending is dropped, not handed over.
    if (offset >= in.base && offset <= in.base + static_cast<int64_t>(in.len)) {
        in.pos = static_cast<size_t>(offset - in.base);
        in.tee_from = in.pos;
        return;
    }
    in.pos = in.len = in.tee_from = 0;
    in.base = offset;
    in.drained = false;
    // A failed seek looks like a drained stream, so the next take that needs bytes reports this
    // errno.
    if (!seek_to(in.fd, offset)) {
        in.read_error = errno;
        in.drained = true;
    }
}

void in_seek_after_offset_reads(InStream& in, int64_t offset) {
    // Put the descriptor back where the buffer's next fill expects it.
    if (!seek_to(in.fd, in.base + static_cast<int64_t>(in.len))) {
        in.read_error = errno;
        in.drained = true;
    }
    in_seek(in, offset);
}

void fail_short_read(const InStream& in, size_t wanted, size_t got) {
    // A read that came up short because the file ended has no error of its own to show.
    fatal("Error while reading, wanted %d, got %d: %s", static_cast<int>(wanted), static_cast<int>(got),
          in.read_error != 0 ? error_text(in.read_error).c_str() : "end of file");
}

void fail_short_write(size_t wanted, size_t wrote, int error) {
    fatal("Error while writing, wanted %d, wrote %d: %s", static_cast<int>(wanted), static_cast<int>(wrote),
          error_text(error).c_str());
}

const unsigned char* in_take(InStream& in, size_t size, size_t count) {
    size_t total = size * count;
    size_t avail = in_fill(in, total);
    if (avail < total) {
        in.eof = true;
        // Counts whole items: 5 bytes available for 4 items of 2 report wanted 4, got 2.
        fail_short_read(in, count, avail / size);
    }
    const unsigned char* p = in.buf + in.pos;
    in.pos += total;
    return p;
}

const unsigned char* in_try_take(InStream& in, size_t size) {
    size_t avail = in_fill(in, size);
    if (avail < size) {
        // Running out is an answer; a failing device is not.
        if (in.read_error != 0) fail_short_read(in, 1, 0);
        in.eof = true;
        // The leftover bytes count as consumed, so a tee still receives them.
        in.pos = in.len;
        return nullptr;
    }
    const unsigned char* p = in.buf + in.pos;
    in.pos += size;
    return p;
}

void in_tee(InStream& in, OutStream* out) {
    in.tee = out;
    in.tee_from = in.pos;
}

void in_untee(InStream& in) {
    hand_over_tee(in);
    in.tee = nullptr;
}

void in_tee_flush(InStream& in) { hand_over_tee(in); }

void out_put(OutStream& out, const void* data, size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    if (size <= out.cap - out.len) {
        std::memcpy(out.buf + out.len, bytes, size);
        out.len += size;
        return;
    }
    // Flushed first to keep the bytes in order. With a 256 KiB buffer, data of 128 KiB or more is
    // then written directly, and less starts the buffer anew.
    out_flush(out);
    if (size >= out.cap / 2) {
        write_checked(out, bytes, size);
    } else {
        std::memcpy(out.buf, bytes, size);
        out.len = size;
    }
}

void out_flush(OutStream& out) {
    size_t size = out.len;
    out.len = 0;
    write_checked(out, out.buf, size);
}

bool out_try_flush(OutStream& out) {
    size_t size = out.len;
    // Emptied before the write, so after a failure the bytes are gone from the buffer and a later
    // flush does not repeat them.
    out.len = 0;
    return write_fully(out, out.buf, size) == size;
}
