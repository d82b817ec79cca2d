#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Buffered byte streams over file descriptors. Records are walked inside the read
// buffer and passed on as whole spans, so no byte makes more than one trip through
// user space and every system call moves a large block.

// Buffer sizes: large system calls, a few hundred KiB in all for the run.
constexpr size_t kStreamBufferSize = 256 * 1024;
// The bulk copy's chunk, in which short reads are counted as the format's tools count them.
constexpr size_t kTransferChunk = 8192;

// Writeback of a file being written is started along the way, every kWritebackStep bytes,
// so that the final sync finds little left to do; a descriptor that cannot take the hint
// stops getting it.
constexpr int64_t kWritebackStep = 8 << 20;
struct Writeback {
    int64_t from = 0;  // bytes before this have been handed to writeback
    bool hints = true;
    // errno of a sync made along the way that failed. The system reports such a failure
    // once, so the final sync may then succeed: the file must be taken as not written.
    int sync_error = 0;
};
// Hints writeback of the bytes from `writeback.from` to `written` once they make a step.
void start_writeback(int fd, Writeback& writeback, int64_t written);

struct OutStream;

struct InStream {
    int fd = -1;
    unsigned char* buf = nullptr;
    size_t cap = 0;
    size_t pos = 0;      // next unread byte in buf
    size_t len = 0;      // bytes held in buf
    int64_t base = 0;    // file offset of buf[0]
    bool eof = false;    // a read came up short
    bool drained = false;  // the descriptor has no more data
    int read_error = 0;    // errno of the read that drained it; 0 when it only ran out
    // While a record is copied, every byte consumed from buf[tee_from] on belongs to
    // `tee` and is handed over lazily, as one span.
    OutStream* tee = nullptr;
    size_t tee_from = 0;
};

struct OutStream {
    int fd = -1;
    unsigned char* buf = nullptr;
    size_t cap = 0;
    size_t len = 0;
    int64_t written = 0;  // bytes handed to the descriptor
    Writeback writeback;
};

// A buffer for the run's streams; too little memory ends the run.
std::unique_ptr<unsigned char[]> allocate_buffer(size_t size);

// Buffers are owned by the caller: they are allocated once for the run.
void in_attach(InStream& in, int fd, unsigned char* buf, size_t cap);
void out_attach(OutStream& out, int fd, unsigned char* buf, size_t cap);

inline int64_t in_position(const InStream& in) { return in.base + static_cast<int64_t>(in.pos); }
inline size_t in_available(const InStream& in) { return in.len - in.pos; }

// Makes at least `need` bytes available if the file has them (need <= cap); returns
// how many are available. Hands a pending tee span over first. A read error is fatal.
size_t in_fill(InStream& in, size_t need);

// Repositions for reading; clears the end-of-file indicator as fseek does.
void in_seek(InStream& in, int64_t offset);
// The same after others read the descriptor at offsets of their own, which on some
// systems moves the position the stream's next read starts from.
void in_seek_after_offset_reads(InStream& in, int64_t offset);

// Reads `count` items of `size` bytes, returning a pointer into the buffer valid until
// the next stream call. A shortfall ends the run with the short-read message,
// counted in items.
const unsigned char* in_take(InStream& in, size_t size, size_t count);

// Like in_take for a single item, but running out of data only sets `eof` and returns
// null; a read error still ends the run.
const unsigned char* in_try_take(InStream& in, size_t size);

// Starts or ends copying everything consumed from `in` to `out`.
void in_tee(InStream& in, OutStream* out);
void in_untee(InStream& in);
// Hands the pending tee span over now (before a fatal error that must show it).
void in_tee_flush(InStream& in);

void out_put(OutStream& out, const void* data, size_t size);
// Writes the buffered bytes; a failure ends the run with the short-write message.
void out_flush(OutStream& out);
// Like out_flush but reports failure with errno set instead of ending the run.
bool out_try_flush(OutStream& out);

// The short-read message, with the text of the error that stopped the reading.
[[noreturn]] void fail_short_read(const InStream& in, size_t wanted, size_t got);
// The short-write message, with the text of `error`.
[[noreturn]] void fail_short_write(size_t wanted, size_t wrote, int error);
