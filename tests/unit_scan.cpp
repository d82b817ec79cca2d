#include <gtest/gtest.h>

#include "fixtures.h"
#include "model.h"
#include "sprite/record_format.h"
#include "sprite/scan.h"
#include "sprite/scan_blocks.h"

namespace {

const Bytes kHeader{1, 2, 3, 4, 5, 6, 7};

// Records of every kind and shape, malformed ones among them, then bytes of no meaning.
Bytes mixed_stream() {
    std::vector<Bytes> records = sample_records(120);
    records.push_back(compressed_sprite(kHeader, {}, 0));
    records.push_back(compressed_sprite_with_size(7, kHeader, {}));
    records.push_back(compressed_sprite_with_size(10, kHeader, literal({1, 2, 3})));
    records.push_back(compressed_sprite(kHeader, literal(Bytes(128, 9)) + backref(16) + backref(1), 145));
    records.push_back(pseudo_sprite(Bytes(300, 0xFF)));
    Bytes stream = grf_file(records);
    unsigned state = 99;
    for (int i = 0; i < 1500; ++i) {
        state = state * 1103515245u + 12345;
        stream.push_back(static_cast<unsigned char>(state >> 16));
    }
    return stream;
}

// Each test runs on every path the processor has: the vector units the walk chooses at
// run time, and the plain walk of a processor without them.
class ScanOn : public ::testing::TestWithParam<ScanUnits> {
protected:
    void SetUp() override {
        widest_ = scan_units();
        if (limit_scan_units(GetParam()) != GetParam()) GTEST_SKIP() << "the processor lacks these vector units";
    }
    void TearDown() override { limit_scan_units(widest_); }

private:
    ScanUnits widest_ = ScanUnits::plain;
};

INSTANTIATE_TEST_SUITE_P(Units, ScanOn, ::testing::Values(ScanUnits::plain, ScanUnits::avx2),
                         [](const ::testing::TestParamInfo<ScanUnits>& info) {
                             return info.param == ScanUnits::plain ? "plain" : "avx2";
                         });

// Speculation tries the scan at offsets that are no record start, and cut at any length:
// wherever it is tried, it must say what the format says.
TEST_P(ScanOn, AgreesWithTheModelAtEveryOffsetAndEveryCut) {
    const Bytes stream = mixed_stream();
    for (size_t held : {stream.size(), stream.size() / 2, size_t{700}, size_t{3}}) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(held));
        for (size_t at = 0; at <= held; ++at) {
            SCOPED_TRACE("held " + std::to_string(held) + ", at " + std::to_string(at));
            const ScannedRecord scanned = scan_record(cut.data(), cut.size(), at);
            const long end = model_record_end(cut, at);
            if (end < 0) {
                EXPECT_EQ(scanned.result, Scan::unfit);
            } else if (end == 0) {
                EXPECT_EQ(scanned.result, Scan::terminator);
                EXPECT_EQ(scanned.end, at + 2);
            } else {
                ASSERT_EQ(scanned.result, Scan::record);
                EXPECT_EQ(scanned.end, static_cast<size_t>(end));
            }
        }
    }
}

// Long chunk streams are walked in blocks where enough bytes lie ahead and chunk by chunk
// near the end of what is held: a stream ending, a chunk overrunning the record, and a
// record running past its size must read the same on either side of that boundary.
TEST_P(ScanOn, AgreesWithTheModelAcrossLongChunkStreams) {
    Bytes chunks;
    unsigned decoded = 0;
    for (unsigned i = 0; i < 60; ++i) {
        const Bytes run(1 + (i * 7) % 128, static_cast<unsigned char>(i));
        chunks = chunks + backref(1 + i % 16) + literal(run);
        decoded += 1 + i % 16 + static_cast<unsigned>(run.size());
    }
    const struct {
        const char* name;
        Bytes record;
    } cases[] = {
        {"ending where its size says", compressed_sprite(kHeader, chunks, decoded)},
        {"a chunk decoding past its size", compressed_sprite_with_size(kSmallestRealSprite + decoded - 70, kHeader, chunks)},
        {"a size past its chunks", compressed_sprite_with_size(kSmallestRealSprite + decoded + 40, kHeader, chunks)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.record + sample_sprite(5);
        for (unsigned i = 0; i < 400; ++i) stream.push_back(static_cast<unsigned char>(i * 37));
        for (size_t held = 0; held <= stream.size(); ++held) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(held));
            for (size_t at : {size_t{0}, size_t{1}, size_t{10}, size_t{11}, c.record.size()}) {
                SCOPED_TRACE("held " + std::to_string(held) + ", at " + std::to_string(at));
                const ScannedRecord scanned = scan_record(cut.data(), cut.size(), at);
                const long end = model_record_end(cut, at);
                if (end <= 0) {
                    EXPECT_NE(scanned.result, Scan::record);
                } else {
                    ASSERT_EQ(scanned.result, Scan::record);
                    EXPECT_EQ(scanned.end, static_cast<size_t>(end));
                }
            }
        }
    }
}

enum class Stopped { ended, overrun, cut };

struct Stop {
    Stopped how;
    size_t at;  // past the last chunk read
    unsigned remaining;
    unsigned length = 0;  // Stopped::overrun: what the last chunk decodes to
    bool operator==(const Stop&) const = default;
};

void PrintTo(const Stop& stop, std::ostream* out) {
    const char* how[] = {"ended", "overrun", "cut"};
    *out << how[static_cast<int>(stop.how)] << " at " << stop.at << ", " << stop.remaining << " left";
    if (stop.how == Stopped::overrun) *out << ", the chunk decoding to " << stop.length;
}

// The chunk walk one chunk at a time, in the order the serial walk reads: it stops where
// the count runs out, at a chunk with fewer than `reserve` bytes held or that the bytes
// held cut off, or past a chunk that decodes to more than the count.
Stop chunk_by_chunk(const Bytes& data, size_t held, size_t at, unsigned remaining, size_t reserve) {
    while (remaining != 0) {
        if (at >= held || held - at < reserve) return {Stopped::cut, at, remaining};
        const unsigned code = data[at];
        const unsigned decoded = code >= 0x80 ? 16 - ((code >> 3) & 15) : code == 0 ? 128 : code;
        const size_t advance = code >= 0x80 ? 2 : 1 + decoded;
        if (at + advance > held) return {Stopped::cut, at, remaining};
        if (decoded > remaining) return {Stopped::overrun, at + advance, remaining, decoded};
        at += advance;
        remaining -= decoded;
    }
    return {Stopped::ended, at, 0};
}

// A compressed sprite's chunk stream scanned from data[at] as the serial walk scans it.
Stop scanned_chunks(const Bytes& data, size_t held, size_t at, unsigned remaining, size_t reserve) {
    RecordCursor cursor;
    cursor.part = RecordPart::chunks;
    cursor.at = at;
    cursor.remaining = remaining;
    switch (scan_on(cursor, data.data(), held, reserve)) {
    case ScanStep::record: return {Stopped::ended, cursor.at, cursor.remaining};
    case ScanStep::overrun: return {Stopped::overrun, cursor.at, cursor.remaining, cursor.length};
    default: return {Stopped::cut, cursor.at, cursor.remaining};
    }
}

// Chunk streams of every shape a group of lanes meets: chunks of two bytes packed as
// densely as they decode, runs crossing a lane or skipping lanes and groups, runs of 128.
Bytes chunk_stream(unsigned seed) {
    Bytes chunks;
    unsigned state = seed;
    auto next = [&](unsigned n) {
        state = state * 1103515245u + 12345;
        return (state >> 16) % n;
    };
    while (chunks.size() < 2500) {
        const unsigned kind = next(20);
        if (kind < 9) {
            chunks = chunks + backref(1 + next(16), static_cast<unsigned char>(next(256)));
        } else if (kind < 11) {
            chunks = chunks + backref(16);
        } else {
            const unsigned run = kind < 15 ? 1 + next(8) : kind < 17 ? 9 + next(23) : kind < 19 ? 32 + next(96) : 128;
            chunks = chunks + literal(Bytes(run, static_cast<unsigned char>(next(256))));
        }
    }
    return chunks;
}

// Where the chunk walk stops decides the serial walk's messages: it must stop where the
// chunk-by-chunk walk stops, at every offset and count and near the end of what is held.
// The vector units' walk, which leaves the last chunks near the end to the plain one, must
// stop there too wherever it does not leave them.
TEST_P(ScanOn, ChunkWalkStopsWhereTheChunkByChunkWalkStops) {
    constexpr size_t kNearEnd = 64 + 2 * kLongestChunk;  // where the rest may be left to the plain walk
    Bytes noise(2500);
    unsigned state = 5;
    for (auto& byte : noise) {
        state = state * 1103515245u + 12345;
        byte = static_cast<unsigned char>(state >> 16);
    }
    for (const Bytes& stream : {chunk_stream(1), chunk_stream(2), noise}) {
        for (size_t held : {stream.size(), size_t{1000}, size_t{400}, size_t{200}}) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(held));
            for (size_t at = 0; at < 300 && at < held; ++at) {
                // Counts that end the stream after each chunk, run out within the next or
                // outlast what is held.
                std::vector<unsigned> counts{65535 - kSmallestRealSprite};
                size_t chunk = at;
                unsigned sum = 0;
                for (unsigned k = 0; k < 200 && chunk < held; ++k) {
                    const unsigned code = cut[chunk];
                    chunk += chunk_advance(code);
                    sum += kDecodedLength[code];
                    if (k < 60 || k % 7 == 0) counts.insert(counts.end(), {sum, sum + 1});
                }
                for (unsigned count : counts) {
                    SCOPED_TRACE("held " + std::to_string(held) + ", at " + std::to_string(at) + ", count " +
                                 std::to_string(count));
                    for (size_t reserve : {size_t{0}, kLongestChunk}) {
                        ASSERT_EQ(scanned_chunks(cut, held, at, count, reserve),
                                  chunk_by_chunk(cut, held, at, count, reserve));
                    }
                    if (GetParam() == ScanUnits::plain) continue;
                    // It stops before a chunk that decodes past the count.
                    const Stop expected = chunk_by_chunk(cut, held, at, count, 0);
                    unsigned remaining = count;
                    const size_t grouped = walk_chunk_groups(cut.data(), held, at, remaining);
                    ASSERT_EQ(chunk_by_chunk(cut, held, grouped, remaining, 0), expected);
                    if (expected.how != Stopped::cut && expected.at + kNearEnd <= held) {
                        const bool overrun = expected.how == Stopped::overrun;
                        EXPECT_EQ(overrun ? grouped + chunk_advance(cut[grouped]) : grouped, expected.at);
                        EXPECT_EQ(remaining, expected.remaining);
                    }
                }
            }
        }
    }
}

TEST(Scan, TellsCompressedRecordsWithChunksApart) {
    const struct {
        const char* name;
        Bytes record;
        bool chunked;
    } cases[] = {
        {"pseudo-sprite", pseudo_sprite({1, 2, 3}), false},
        {"uncompressed", uncompressed_sprite(kHeader, {4, 5}), false},
        {"compressed without chunks", compressed_sprite(kHeader, {}, 0), false},
        {"compressed with chunks", compressed_sprite(kHeader, literal({1, 2}) + backref(3), 5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScannedRecord scanned = scan_record(c.record.data(), c.record.size(), 0);
        ASSERT_EQ(scanned.result, Scan::record);
        EXPECT_EQ(scanned.end, c.record.size());
        EXPECT_EQ(scanned.chunked, c.chunked);
    }
}

}  // namespace
