// The built program on GRF files whose tail is long enough for the parallel walk.
#include <gtest/gtest.h>

#include "harness.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// A chunk that decodes past its record's size, deep in a long tail: the run ends with the
// message and position of the serial walk, the temporary file holds everything up to
// that chunk, and the GRF file stays as it was.
TEST(LongTail, AMalformedRecordFarIntoTheTailEndsTheRunAsBefore) {
    Scratch s;
    std::vector<Bytes> records = long_tail_records();
    const Bytes bad = compressed_sprite_with_size(10, Bytes(7, 3), literal({4, 5, 6}));
    records.insert(records.begin() + 150000, bad);
    const Bytes old = grf_file(records);
    const std::vector<Entry> entries{{1, sample_sprite(9001)}};
    s.write("tiles.grf", old);
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), entries)}));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});

    std::vector<Bytes> written(records.begin(), records.begin() + 150001);
    written[1] = entries[0].record;
    Bytes expected_temp;
    for (const auto& record : written) expected_temp.insert(expected_temp.end(), record.begin(), record.end());
    size_t bad_end = 0;
    for (size_t i = 0; i <= 150000; ++i) bad_end += records[i].size();
    const std::string message =
        "\nOops, got too many bytes. How did that happen?\nSize is 2, len is 3 at GRF file pos " +
        std::to_string(bad_end) + "\n";
    EXPECT_EQ(r.status, 2);
    ASSERT_GE(r.out.size(), message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
    EXPECT_EQ(s.read("mendrite.tmp"), expected_temp);
    EXPECT_EQ(s.read("tiles.grf"), old);
    EXPECT_FALSE(s.exists("tiles.bak"));
}

// A long tail without a terminator ends with the short read of the serial walk.
TEST(LongTail, ATailWithoutTerminatorEndsTheRunAsBefore) {
    Scratch s;
    const std::vector<Bytes> records = long_tail_records();
    Bytes old;
    for (const auto& record : records) old.insert(old.end(), record.begin(), record.end());
    s.write("tiles.grf", old);
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{1, sample_sprite(9002)}})}));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(r.status, 2);
    const std::string message = "\rSprite170000  Done:100%  \r" + short_read(1, 0);
    ASSERT_GE(r.out.size(), message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
    EXPECT_EQ(s.read("tiles.grf"), old);
}

// A record that the threads cannot walk in memory near the tail's start, and that runs
// past what the program had read before the threads began: the serial walk reads the rest
// of it where it lies, whatever the threads' reads did to the file's position.
TEST(LongTail, ARecordWalkedSeriallyAfterTheThreadsIsReadWhereItLies) {
    Scratch s;
    // 140 KiB into the tail: it crosses the end of the threads' first region and of its
    // window, and the end of the program's first read.
    std::vector<Bytes> records;
    size_t size = 0;
    for (unsigned i = 0; size < (140 << 10); ++i) {
        records.push_back(sample_sprite(i));
        size += records.back().size();
    }
    Bytes chunks;
    for (unsigned i = 0; i < 60000; ++i) {
        const Bytes chunk = literal({static_cast<unsigned char>(i)});
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    records.push_back(compressed_sprite(Bytes(7, 5), chunks, 60000));
    for (const auto& record : long_tail_records()) records.push_back(record);
    const std::vector<Entry> entries{{1, sample_sprite(9003)}};
    s.write("tiles.grf", grf_file(records));
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), entries)}));
    RunResult r = run_tool(s, {"-y", "fix.spt", "tiles.grf"});
    ASSERT_EQ(r.status, 1) << r.out;
    records[1] = entries[0].record;
    EXPECT_EQ(s.read("tiles.grf"), grf_file(records));
}

#ifndef _WIN32
// Room is set aside for a new file as large as the old one; a result much smaller than
// that gives back what it did not use.
TEST(LongTail, TheNewFileHoldsNoRoomBeyondItsBytes) {
    Scratch s;
    std::vector<Bytes> records;
    std::vector<Entry> entries;
    for (unsigned i = 0; i < 100; ++i) {
        records.push_back(pseudo_sprite(Bytes(60000, static_cast<unsigned char>(i))));
        entries.push_back({i + 1, sample_sprite(i)});
    }
    records.push_back(sample_sprite(100));
    s.write("tiles.grf", grf_file(records));
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), entries)}));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    ASSERT_EQ(r.status, 1) << r.out;
    struct stat st {};
    ASSERT_EQ(::stat(s.path("tiles.grf").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, st.st_size + (64 << 10)) << "the file holds room it does not use";
}
#endif

}  // namespace
