#include <gtest/gtest.h>

#include "fixtures.h"
#include "model.h"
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
