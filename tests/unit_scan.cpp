#include <gtest/gtest.h>

#include "fixtures.h"
#include "model.h"
#include "sprite/record_format.h"
#include "sprite/scan.h"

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

// Speculation tries the scan at offsets that are no record start, and cut at any length:
// wherever it is tried, it must say what the format says.
TEST(Scan, AgreesWithTheModelAtEveryOffsetAndEveryCut) {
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
TEST(Scan, AgreesWithTheModelAcrossLongChunkStreams) {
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
