#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "harness.h"
#include "os/folder.h"
#include "os/handle.h"
#include "sprite/stream.h"

namespace {

// Byte i is i mod 251, so a byte from the wrong place shows.
Bytes counting(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i % 251);
    return data;
}

Bytes slice(const Bytes& data, size_t from, size_t size) {
    return Bytes(data.begin() + static_cast<ptrdiff_t>(from), data.begin() + static_cast<ptrdiff_t>(from + size));
}

// A read stream over a scratch file and a write stream into another, with buffers
// small enough that every test crosses their edges.
class StreamTest : public ::testing::Test {
protected:
    void open_input(const Bytes& data, size_t in_cap, size_t out_cap = 64) {
        in_fd = FileHandle();
        out_fd = FileHandle();
        scratch.write("in", data);
        in_fd = open_for_reading(scratch.path("in"));
        ASSERT_TRUE(in_fd);
        attach_input(in_fd.get(), in_cap);
        remove_entry(scratch.path("out"));
        out_fd = create_new_file(scratch.path("out"));
        ASSERT_TRUE(out_fd);
        out_buf.assign(out_cap, 0);
        out_attach(out, out_fd.get(), out_buf.data(), out_cap);
    }
    void attach_input(int fd, size_t cap) {
        in_buf.assign(cap, 0);
        in_attach(in, fd, in_buf.data(), cap);
    }
    Bytes take(size_t size) {
        const unsigned char* p = in_take(in, 1, size);
        return Bytes(p, p + size);
    }
    Bytes output() {
        out_flush(out);
        return scratch.read("out");
    }
    // The run ends through `fatal`, whose message goes to standard output.
    void expect_fatal(const std::function<void()>& read, const std::string& message) {
        ::expect_fatal(scratch, read, message);
    }

    Scratch scratch;
    FileHandle in_fd, out_fd;
    std::vector<unsigned char> in_buf, out_buf;
    InStream in;
    OutStream out;
};

TEST_F(StreamTest, SeekReadsFromTheOffsetGivenWhereverTheBufferStands) {
    const Bytes data = counting(100);
    open_input(data, 16);
    struct Step {
        const char* name;
        int64_t offset;
        size_t size;
    };
    // One stream through all steps, so each seek starts from where the one before left
    // the buffer.
    const Step steps[] = {
        {"start", 0, 4},
        {"back inside the buffer", 2, 4},
        {"to the buffer's end, then across it", 12, 8},
        {"back before the buffer", 3, 5},
        {"forward past the buffer", 60, 16},
        {"exactly the buffer's end", 76, 3},
        {"the last byte", 99, 1},
        {"forward again after reading backwards", 40, 16},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        in_seek(in, step.offset);
        EXPECT_EQ(in_position(in), step.offset);
        EXPECT_EQ(take(step.size), slice(data, static_cast<size_t>(step.offset), step.size));
        EXPECT_EQ(in_position(in), step.offset + static_cast<int64_t>(step.size));
        EXPECT_FALSE(in.eof);
    }

    // At or past the end there is nothing, and a seek back clears the end-of-file
    // indicator, as fseek does.
    for (int64_t offset : {100, 250}) {
        SCOPED_TRACE(offset);
        in_seek(in, offset);
        EXPECT_EQ(in_try_take(in, 1), nullptr);
        EXPECT_TRUE(in.eof);
        in_seek(in, 10);
        EXPECT_FALSE(in.eof);
        EXPECT_EQ(take(2), slice(data, 10, 2));
    }
}

TEST_F(StreamTest, TeeHandsOverExactlyTheBytesConsumedWhileTeed) {
    const Bytes data = counting(400);
    struct Case {
        size_t in_cap;
        size_t out_cap;  // small ones make out_put write large spans past its buffer
    };
    const Case cases[] = {{16, 8}, {16, 64}, {17, 4096}, {64, 8}, {130, 33}};
    for (const auto& c : cases) {
        SCOPED_TRACE("in " + std::to_string(c.in_cap) + ", out " + std::to_string(c.out_cap));
        open_input(data, c.in_cap, c.out_cap);
        Bytes teed;
        size_t at = 0;
        auto consume = [&](size_t size, bool is_teed) {
            EXPECT_EQ(take(size), slice(data, at, size));
            if (is_teed) teed = teed + slice(data, at, size);
            at += size;
        };
        consume(5, false);
        in_tee(in, &out);
        // Spans that end before, at and after each buffer edge, so the pending span is
        // handed over by the refills as well as by the end of the tee.
        for (size_t size : {3, 16, 1, 7, 15, 2, 16, 9, 11, 16}) consume(size, true);
        in_untee(in);
        consume(4, false);
        consume(13, false);
        in_tee(in, &out);
        consume(9, true);
        in_tee_flush(in);
        EXPECT_EQ(out.written + static_cast<int64_t>(out.len), static_cast<int64_t>(teed.size()));
        consume(3, true);
        consume(16, true);
        in_untee(in);
        consume(6, false);
        EXPECT_EQ(output(), teed);
    }
}

TEST_F(StreamTest, AFileEndingAtABufferEdgeGivesAllItHas) {
    constexpr size_t kCap = 16;
    for (size_t size : {kCap - 1, kCap, kCap + 1, 2 * kCap - 1, 2 * kCap, 2 * kCap + 1}) {
        for (size_t item : {size_t{1}, size_t{3}, size_t{4}, kCap}) {
            SCOPED_TRACE(std::to_string(size) + " bytes in items of " + std::to_string(item));
            const Bytes data = counting(size);
            open_input(data, kCap);
            Bytes got;
            while (const unsigned char* p = in_try_take(in, item)) got.insert(got.end(), p, p + item);
            EXPECT_EQ(got, slice(data, 0, size / item * item));
            EXPECT_TRUE(in.eof);
            EXPECT_EQ(in_position(in), static_cast<int64_t>(size));
        }
    }
}

using StreamDeathTest = StreamTest;

TEST_F(StreamDeathTest, AShortTakeAtABufferEdgeEndsTheRunCountingWholeItems) {
#ifdef _WIN32
    GTEST_SKIP() << "death tests re-run the fixture, whose files Windows keeps locked; the listing tests cover these";
#endif
    struct Case {
        const char* name;
        size_t file_size;
        std::vector<size_t> before;  // takes that come first
        size_t item;
        size_t count;
        std::string message;
    };
    // The buffer holds 16 bytes.
    const Case cases[] = {
        {"file ends one short of the edge", 15, {}, 1, 16, short_read(16, 15)},
        {"file ends at the edge", 16, {16}, 1, 1, short_read(1, 0)},
        {"file ends one past the edge", 17, {12}, 1, 8, short_read(8, 5)},
        {"item cut at the edge", 17, {14}, 2, 2, short_read(2, 1)},
        {"file ends inside the second buffer", 32, {16, 14}, 4, 1, short_read(1, 0)},
        {"items cut in the second buffer", 40, {10, 16}, 4, 4, short_read(4, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_input(counting(c.file_size), 16);
        for (size_t size : c.before) take(size);
        expect_fatal([&] { in_take(in, c.item, c.count); }, c.message);
    }
}

TEST_F(StreamDeathTest, AFailingReadIsNoEndOfFile) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a descriptor whose reads fail, which this test cannot have on Windows";
#else
    // Reading a directory fails with EISDIR.
    in_fd = open_for_reading(scratch.dir);
    ASSERT_TRUE(in_fd);
    attach_input(in_fd.get(), 16);
    expect_fatal([&] { in_try_take(in, 4); }, "Error while reading, wanted 1, got 0: Is a directory");
#endif
}

TEST_F(StreamTest, ShortReadsFromTheDescriptorAreJoinedUpToTheWholeBuffer) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a socket pair, which this test cannot have on Windows";
#else
    // Every read of a packet socket returns one packet: here one byte, the shortest read
    // there is, wherever the buffer stands.
    constexpr size_t kCap = 16;
    const Bytes data = counting(5 * kCap + 3);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    FileHandle reader(fds[0]);
    {
        FileHandle writer(fds[1]);
        // Small enough to wait in the socket whole.
        for (unsigned char byte : data) ASSERT_EQ(::send(writer.get(), &byte, 1, MSG_DONTWAIT), 1);
    }
    attach_input(reader.get(), kCap);
    Bytes got;
    // Takes of one byte up to the whole buffer, each joined from as many reads.
    for (size_t size : {kCap - 1, size_t{1}, kCap, kCap, size_t{2}, kCap - 1, kCap}) {
        ASSERT_GE(in_fill(in, size), size);  // rather than end the run inside in_take
        const unsigned char* p = in_take(in, 1, size);
        got.insert(got.end(), p, p + size);
    }
    while (const unsigned char* p = in_try_take(in, 1)) got.push_back(*p);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(in.eof);
#endif
}

}  // namespace
