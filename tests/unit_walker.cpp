/*
 * Feeds hand-built sprite records to `copy_sprite` and `skip_sprite` and checks the return value,
 * the input position and the bytes written. A test calls `open_input` to lay the bytes down as a
 * file, walks them, then calls `output` to read back what was copied. Both calls return true for a
 * record and false at the two-byte terminator, so they can drive a loop. Malformed or cut input
 * ends the process instead, and those cases compare the message it leaves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "harness.h"
#include "os/folder.h"
#include "os/handle.h"
#include "sprite/walker.h"

namespace {

// One input file and one output file in a scratch folder, with streams over them.
class WalkerTest : public ::testing::Test {
protected:
    // Can be called repeatedly within one test: both handles are closed before their files are
    // replaced, and "out" is removed so that no bytes of an earlier case remain. `cap` sets only
    // the read buffer's size.
    void open_input(const Bytes& data, size_t cap = kStreamBufferSize) {
        in_fd = FileHandle();  // an open file cannot be replaced everywhere
        out_fd = FileHandle();
        scratch.write("in", data);
        in_fd = open_for_reading(scratch.path("in"));
        in_buf.assign(cap, 0);
        in_attach(in, in_fd.get(), in_buf.data(), cap);
        remove_entry(scratch.path("out"));
        out_fd = create_new_file(scratch.path("out"));
        out_buf.assign(kStreamBufferSize, 0);
        out_attach(out, out_fd.get(), out_buf.data(), out_buf.size());
    }
    // The run ends through `fatal`, whose message goes to standard output.
    void expect_fatal(const std::function<void()>& walk, const std::string& message) {
        ::expect_fatal(scratch, walk, message);
    }

    // Flushes first, because copied bytes may still sit in `out_buf` and not yet be in the file.
    Bytes output() {
        out_flush(out);
        return scratch.read("out");
    }

    // Declared first and so destroyed last, after the handles to its files have closed.
    Scratch scratch;
    FileHandle in_fd, out_fd;
    std::vector<unsigned char> in_buf, out_buf;
    InStream in;
    OutStream out;
};

const Bytes kHeader{1, 2, 3, 4, 5, 6, 7};

struct RecordCase {
    const char* name;
    Bytes record;
    // Bytes the record takes up in the file: two of size, one of info, then the data as stored.
    size_t moved;
};

// A compressed record's size field counts unpacked bytes plus 8 for info and header, so it can
// differ from `moved`. In the last case size 10 means 2 unpacked bytes, yet the record takes 2 + 1
// + 7 + 3 = 13.
std::vector<RecordCase> record_cases() {
    Bytes big(20000, 0x5A);
    return {
        {"pseudo of size 5", pseudo_sprite({1, 2, 3, 4, 5}), 2 + 1 + 5},
        {"uncompressed of size 5", uncompressed_sprite({1, 2, 3, 4}, {}), 2 + 1 + 4},
        {"uncompressed with other info bits", uncompressed_sprite(kHeader, {9, 9}, 0x0B), 2 + 1 + 7 + 2},
        {"compressed of size 8", compressed_sprite(kHeader, {}, 0), 2 + 1 + 7},
        {"literal code 0x00", compressed_sprite(kHeader, literal(Bytes(128, 7)), 128), 2 + 1 + 7 + 129},
        {"back-reference of 16", compressed_sprite(kHeader, backref(16), 16), 2 + 1 + 7 + 2},
        {"back-reference of 1", compressed_sprite(kHeader, backref(1), 1), 2 + 1 + 7 + 2},
        {"literal and back-reference", compressed_sprite(kHeader, literal({0x0F, 0x0F}) + Bytes{0xF0, 0x00}, 4),
         2 + 1 + 7 + 3 + 2},
        {"bulk run past 8192", pseudo_sprite(big), 2 + 1 + 20000},
        {"info 0x09 from the format's example", Bytes{0x0A, 0x00, 0x09, 1, 2, 0, 0, 0, 0, 0, 2, 0x0F, 0x0F}, 13},
    };
}

TEST_F(WalkerTest, CopyMovesExactlyOneRecord) {
    for (const auto& c : record_cases()) {
        SCOPED_TRACE(c.name);
        // Checks the builders against the hand-computed sum first, so a wrong record is not blamed
        // on the walker.
        ASSERT_EQ(c.record.size(), c.moved);
        // A second record follows, so reading too far would move the position past `moved`.
        open_input(c.record + pseudo_sprite({0xEE}));
        EXPECT_TRUE(copy_sprite(in, &out));
        EXPECT_EQ(in_position(in), static_cast<int64_t>(c.moved));
        EXPECT_EQ(output(), c.record);
    }
}

TEST_F(WalkerTest, SkipPassesOverTheSameBytesWithoutWriting) {
    for (const auto& c : record_cases()) {
        SCOPED_TRACE(c.name);
        open_input(c.record + Bytes{0, 0});
        EXPECT_TRUE(skip_sprite(in));
        EXPECT_EQ(in_position(in), static_cast<int64_t>(c.moved));
        EXPECT_FALSE(skip_sprite(in));
        EXPECT_TRUE(output().empty());
    }
}

TEST_F(WalkerTest, TerminatorEndsTheStreamAndIsCopied) {
    open_input({0, 0, 0xAA, 0xBB, 0xCC, 0xDD});
    EXPECT_FALSE(copy_sprite(in, &out));
    EXPECT_EQ(in_position(in), 2);
    EXPECT_EQ(output(), (Bytes{0, 0}));
}

TEST_F(WalkerTest, ChunksStraddlingTheReadBufferAreWalkedWhole) {
    // A buffer barely larger than the longest chunk puts chunk boundaries everywhere.
    std::vector<Bytes> records;
    for (unsigned seed = 0; seed < 300; ++seed) records.push_back(sample_sprite(seed));
    Bytes stream = grf_file(records);
    // The longest chunk is a code byte and 128 literals, 129 bytes in all.
    for (size_t cap : {130, 131, 200, 257}) {
        SCOPED_TRACE(cap);
        open_input(stream, cap);
        size_t walked = 0;
        while (copy_sprite(in, &out)) ++walked;
        EXPECT_EQ(walked, records.size());
        // The last, false-returning call still copies the terminator; only the four bytes after it
        // stay behind.
        EXPECT_EQ(output(), Bytes(stream.begin(), stream.end() - 4));
    }
}

using WalkerDeathTest = WalkerTest;

struct FailureCase {
    const char* name;
    Bytes input;
    std::string message;
};

TEST_F(WalkerDeathTest, MalformedOrCutRecordsEndTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "death tests re-run the fixture, whose files Windows keeps locked; the listing tests cover these";
#endif
    // `short_read` takes the bytes wanted and the bytes found: 9000 bytes of a longer run give one
    // full chunk of 8192, then 808. In the overrun case size 10 leaves 10 - 8 = 2 bytes for a
    // literal of 3, and position 14 is 2 + 1 + 7 + 4, after the whole chunk.
    const FailureCase cases[] = {
        {"empty stream", {}, short_read(1, 0)},
        {"size cut in half", {0x05}, short_read(1, 0)},
        {"no info byte", {0x05, 0x00}, short_read(1, 0)},
        {"pseudo data cut", Bytes{0x06, 0x00, 0xFF, 1, 2}, short_read(6, 2)},
        {"bulk run cut in its second chunk", Bytes{0x00, 0x50, 0xFF} + Bytes(9000, 1),
         short_read(8192, 808)},
        {"header cut", Bytes{0x10, 0x00, 0x01, 1, 2, 3}, short_read(7, 3)},
        {"no chunk code", compressed_sprite_with_size(12, kHeader, {}), short_read(1, 0)},
        {"back-reference cut", compressed_sprite_with_size(12, kHeader, {0x80}),
         short_read(1, 0)},
        {"literal cut", compressed_sprite_with_size(20, kHeader, {0x05, 1, 2}),
         short_read(5, 2)},
        {"chunk overruns the size", compressed_sprite_with_size(10, kHeader, literal({1, 2, 3})),
         "\nOops, got too many bytes. How did that happen?\nSize is 2, len is 3 at GRF file pos 14\n"},
        {"compressed size below the header", compressed_sprite_with_size(7, kHeader, {}),
         "\nBad sprite size 7 at GRF file pos 3\n"},
        {"compressed size 1", Bytes{0x01, 0x00, 0x00}, "\nBad sprite size 1 at GRF file pos 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_input(c.input);
        expect_fatal([&] { copy_sprite(in, &out); }, c.message);
    }
}

TEST_F(WalkerTest, CallingAgainAfterTheEndOfFileReadsNothing) {
    open_input({});
    // Sets `eof` without ending the run; with it set, both walkers return false, whereas a fresh
    // empty stream is fatal.
    in_try_take(in, 4);
    ASSERT_TRUE(in.eof);
    EXPECT_FALSE(copy_sprite(in, &out));
    EXPECT_FALSE(skip_sprite(in));
}

}  // namespace
