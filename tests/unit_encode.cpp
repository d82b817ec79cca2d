/*
 * Checks the sprite encoder against the decoder and against a brute-force search. In a chunk
 * stream a literal run costs one byte plus its data and a back-reference costs two bytes, so small
 * inputs have a shortest length that can be worked out by hand. `shortest` makes a bare stream,
 * and `decoded` wraps it in a one-row record so that `decode_sprite` can turn it back. The later
 * tests go through `encode_sprite` and probe the limits of a record: its size, its offsets and the
 * columns where row runs start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"
#include "sprite/encode.h"
#include "sprite/pixels.h"
#include "sprite/record_format.h"

namespace {

Bytes numbers(unsigned from, unsigned count) {
    Bytes out;
    for (unsigned i = 0; i < count; ++i) out.push_back(static_cast<unsigned char>(from + i));
    return out;
}

// `count` must not exceed the size of `bytes`; nothing here checks it.
Bytes first(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count)); }

// Bytes in which no two neighbours stand side by side twice: nothing in them repeats
// for longer than one byte, so only the back-references built on purpose pay. Stretches
// of 256 that step by an odd number, each stretch by another: a pair's difference names
// its stretch, its first byte its place there.
Bytes pairs_never_repeating(size_t count) {
    Bytes out;
    // An odd step is coprime to 256, so a full stretch visits all 256 values once. There are 128
    // odd steps below 256, which keeps pairs unique for 32768 bytes; step 257 would repeat step 1
    // after the cast.
    for (unsigned step = 1; out.size() < count; step += 2)
        for (unsigned k = 0; k < 256 && out.size() < count; ++k) out.push_back(static_cast<unsigned char>(k * step));
    return out;
}

Bytes shortest(const Bytes& data) {
    EncodeTables tables;
    Bytes out;
    shortest_chunks(data.data(), data.size(), tables, out);
    return out;
}

// What a chunk stream decodes to, through the decoder the programs draw with.
Bytes decoded(const Bytes& chunks, size_t size) {
    if (size == 0) return chunks;  // a sprite has pixels: no record holds nothing
    // The stream becomes one row of `size` pixels. A failed decode is reported below but does not
    // stop the caller, which still compares the pixels.
    const Bytes record =
        compressed_sprite(sprite_header(static_cast<unsigned>(size), 1, 0, 0), chunks, static_cast<unsigned>(size));
    SpritePicture picture;
    const std::string reason = decode_sprite(record.data(), record.size(), picture);
    EXPECT_EQ(reason, "");
    return picture.pixels;
}

// The shortest stream's length found by trying every chunk at every place: every literal
// run, every back-reference of every length at every distance.
size_t exhaustive_length(const Bytes& data) {
    const size_t n = data.size();
    // best[i] is the length of the shortest stream for the bytes from i to the end. Filling it
    // from the end means that each entry a chunk leads to is already final; a literal run of 1 is
    // always possible, so SIZE_MAX is never added to.
    std::vector<size_t> best(n + 1, SIZE_MAX);
    best[n] = 0;
    for (size_t i = n; i-- > 0;) {
        for (size_t run = 1; run <= 128 && i + run <= n; ++run) best[i] = std::min(best[i], run + 1 + best[i + run]);
        for (size_t distance = 1; distance <= std::min<size_t>(2047, i); ++distance)
            for (size_t length = 1; length <= 16 && i + length <= n; ++length) {
                // A longer copy at this distance would contain the same mismatch. The source may
                // overlap the copy: at distance 1 each byte is compared with the one just before
                // it.
                if (data[i + length - 1] != data[i + length - 1 - distance]) break;
                best[i] = std::min(best[i], 2 + best[i + length]);
            }
    }
    return best[0];
}

unsigned next_random(unsigned& state) {
    // Unsigned arithmetic wraps, which this generator relies on. The low bits of such a state
    // repeat after short periods, so the result is taken from bit 16 up.
    state = state * 1103515245u + 12345;
    return state >> 16;
}

// Pictures' bytes as they come: long stretches of one index (transparency above all),
// dithered areas of a few, and noise.
Bytes random_bytes(unsigned& state, size_t size, unsigned symbols, unsigned stretch) {
    Bytes out;
    while (out.size() < size) {
        // `symbols` must not be 0. Two draws in a row may give the same value, so a stretch can
        // come out longer than `stretch`.
        const auto value = static_cast<unsigned char>(next_random(state) % symbols);
        const size_t repeat = stretch > 1 ? 1 + next_random(state) % stretch : 1;
        for (size_t i = 0; i < repeat && out.size() < size; ++i) out.push_back(value);
    }
    return out;
}

struct ChunkCase {
    std::string name;
    Bytes data;
    size_t length;  // of the shortest stream
};

std::vector<ChunkCase> chunk_cases() {
    // 2047 literals take 16 runs, hence 2047 + 16 bytes, and the copy adds 2. With one byte more
    // the repeated 16 lie 2048 back, out of reach: 2048 literals fill 16 runs exactly, and the
    // last 16 bytes cost a run of 17.
    const Bytes reach = pairs_never_repeating(2047);
    const Bytes beyond = pairs_never_repeating(2048);
    // Eighteen equal bytes leave 17 after the first, one more than a copy holds, so a literal run
    // of 2 and a copy of 16 cost 3 + 2. The 255 ones work out alike: 9 and a 1 as literals, then
    // 254 bytes in 16 copies.
    std::vector<ChunkCase> cases{
        {"nothing", {}, 0},
        {"a literal run of 1", {7}, 2},
        {"a literal run of 127", numbers(1, 127), 128},
        {"a literal run of 128", numbers(1, 128), 129},
        {"a literal run of 129", numbers(1, 129), 131},
        {"a literal run of 256", numbers(0, 256), 258},
        // Every byte of `reach` but the first pair is new, so the 16 bytes after it can
        // only come from 2047 back.
        {"a back-reference at the farthest distance", reach + first(reach, 16), 2047 + 16 + 2},
        {"a back-reference one past the farthest distance", beyond + first(beyond, 16), 2048 + 16 + 17},
        {"an overlapping copy of one byte, 16 long", Bytes(17, 5), 4},
        {"an overlapping copy of one byte, 17 long", Bytes(18, 5), 5},
        {"an overlapping copy of two bytes", Bytes{1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 5},
        {"a run of 255 ones after a literal", Bytes{9} + Bytes(255, 1), 3 + 2 * 16},
    };
    // The first 16 bytes cost 17 and the copy 2, so the total is 19 whatever the copy's length. At
    // length 1 the byte joins the literal run instead: 17 bytes and their code make 18.
    for (unsigned length = 1; length <= 16; ++length)
        cases.push_back({"a back-reference of " + std::to_string(length), numbers(1, 16) + numbers(1, length),
                         // A literal run takes one or two bytes as cheaply.
                         length == 1 ? size_t{18} : size_t{19}});
    return cases;
}

TEST(ShortestChunks, DecodeBackAndAreAsShortAsCanBe) {
    for (const auto& c : chunk_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes chunks = shortest(c.data);
        EXPECT_EQ(chunks.size(), c.length);
        EXPECT_EQ(decoded(chunks, c.data.size()), c.data);
        if (c.data.size() <= 4096) {
            EXPECT_EQ(chunks.size(), exhaustive_length(c.data));
        }
    }
}

TEST(ShortestChunks, UseEachChunkCodeAsTheDecoderReadsIt) {
    // One literal 5, then a copy of 16 from 1 back: 0x80 with its low distance bits clear, and
    // 0x01 as the rest of the distance.
    EXPECT_EQ(shortest(Bytes(17, 5)), (Bytes{0x01, 5, 0x80, 0x01}));
    // A full run of 128 writes 0 as its count.
    EXPECT_EQ(shortest(numbers(1, 128)).front(), 0x00);
    // Back 2047: the code's three low bits and the next byte.
    const Bytes reach = pairs_never_repeating(2047);
    const Bytes chunks = shortest(reach + first(reach, 16));
    // 2047 is 0x7FF: the 7 goes into the low bits of 0x80, and 0xFF follows.
    EXPECT_EQ(Bytes(chunks.end() - 2, chunks.end()), (Bytes{0x87, 0xFF}));
}

TEST(ShortestChunks, MatchAnExhaustiveSearchOnManyInputs) {
    unsigned state = 2027;
    EncodeTables tables;  // one set for all, as a run of pictures shares it
    size_t total = 0;
    // Sizes are 0 to 39 for 400 rounds, 100 to 1199 for the next 60 and 2100 to 3099 for the last
    // 20. The seed is fixed, so a failing round fails again on the next run.
    for (int round = 0; round < 480; ++round) {
        // Small inputs of few symbols, where every choice counts; then some farther than
        // a back-reference reaches.
        const size_t size = round < 400   ? next_random(state) % 40
                            : round < 460 ? 100 + next_random(state) % 1100
                                          : 2100 + next_random(state) % 1000;
        const unsigned symbols =
            round < 460 ? 1 + next_random(state) % (round % 3 == 0 ? 3 : 40) : 20 + next_random(state) % 20;
        const unsigned stretch = next_random(state) % 20;
        const Bytes data = random_bytes(state, size, symbols, stretch);
        Bytes chunks;
        shortest_chunks(data.data(), data.size(), tables, chunks);
        ASSERT_EQ(chunks.size(), exhaustive_length(data)) << "round " << round;
        ASSERT_EQ(decoded(chunks, data.size()), data) << "round " << round;
        total += data.size();
    }
    EXPECT_GT(total, 0u);
}

TEST(ShortestChunks, AppendToWhatTheOutputHolds) {
    EncodeTables tables;
    Bytes out{0xAA};
    const Bytes data = Bytes(40, 3);
    shortest_chunks(data.data(), data.size(), tables, out);
    EXPECT_EQ(out.front(), 0xAA);
    EXPECT_EQ(decoded(Bytes(out.begin() + 1, out.end()), data.size()), data);
}

SpritePicture sprite_picture(const Picture& picture) { return {picture.width, picture.height, picture.pixels}; }

SpritePicture row_picture(unsigned width, const std::vector<std::pair<unsigned, unsigned>>& stretches) {
    // Pixels outside the stretches stay 0. Drawn ones are 1 + x % 200, so never transparent; `from
    // + count` must stay within `width`, as the writes are unchecked.
    SpritePicture picture{width, 1, Bytes(width, 0)};
    for (const auto& [from, count] : stretches)
        for (unsigned x = from; x < from + count; ++x) picture.pixels[x] = static_cast<unsigned char>(1 + x % 200);
    return picture;
}

TEST(EncodeSprite, EveryKeepingDecodesToThePictureWithItsHeader) {
    const unsigned infos[] = {0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x41, 0x4B};
    for (const Picture& drawn : {house_picture(), house_picture_red_roof(), tree_picture()}) {
        for (const unsigned info : infos) {
            SCOPED_TRACE(info);
            EncodeTables tables;
            Bytes record;
            const SpritePicture picture = sprite_picture(drawn);
            ASSERT_EQ(encode_sprite(picture, info, -32768, 32767, tables, record).problem, EncodeProblem::none);
            SpriteHeader header;
            ASSERT_TRUE(read_sprite_header(record.data(), record.size(), header));
            EXPECT_EQ(header.info, info);
            EXPECT_EQ(header.x_offset, -32768);
            EXPECT_EQ(header.y_offset, 32767);
            SpritePicture back;
            EXPECT_EQ(decode_sprite(record.data(), record.size(), back), "");
            EXPECT_EQ(back.pixels, picture.pixels);
            // Row by row as the format lays it out: the same bytes the fixtures' writer makes.
            const Bytes data = info & kRowStored ? row_runs(drawn) : drawn.pixels;
            // The size field counts the data before compression plus 8, whichever way the data is
            // kept. The data itself starts at byte 10 of the record.
            EXPECT_EQ(header.size, data.size() + 8);
            if (info & kUncompressed) {
                EXPECT_EQ(Bytes(record.begin() + 10, record.end()), data);
            }
        }
    }
}

TEST(EncodeSprite, RowsKeepOneRunPerStretchSplitAtTheLongestRun) {
    SpritePicture picture{130, 3, Bytes(390, 0)};
    for (unsigned x = 0; x < 130; ++x) picture.pixels[x] = 7;  // row 0: one stretch of 130
    picture.pixels[260 + 2] = 4;                               // row 2: one pixel, then the right edge
    picture.pixels[260 + 129] = 5;
    Bytes data;
    ASSERT_EQ(row_data(picture, data).problem, EncodeProblem::none);
    // Three offsets of two bytes come first, so row 0 starts at 6. It takes 2 + 127 + 2 + 3 = 134
    // bytes, so row 1 starts at 140 and, being two bytes long, puts row 2 at 142. Each run has a
    // count and a start column before its pixels, and 0x80 in the count marks the row's last run;
    // an empty row still needs one, of count 0.
    const Bytes expected = le16(6) + le16(6 + 2 + 127 + 2 + 3) + le16(6 + 2 + 127 + 2 + 3 + 2) + Bytes{127, 0} +
                           Bytes(127, 7) + Bytes{0x83, 127, 7, 7, 7} + Bytes{0x80, 0} + Bytes{1, 2, 4, 0x81, 129, 5};
    EXPECT_EQ(data, expected);
}

TEST(EncodeSprite, RowRunsStartAtColumn255AtTheMost) {
    // A run's start column is at most 255, and a run holds 127 pixels at most. A stretch of 300
    // from column 1 starts runs at 1, 128 and 255 and passes; from column 2 the third would start
    // at 256 and is refused.
    const struct {
        std::string name;
        SpritePicture picture;
        EncodeProblem problem;
        // Start column of the run that could not be stored, 0 on success.
        unsigned column;
    } cases[] = {
        {"a pixel at column 255, the right edge", row_picture(256, {{255, 1}}), EncodeProblem::none, 0},
        {"a run from 255 to the right edge", row_picture(382, {{255, 127}}), EncodeProblem::none, 0},
        {"a stretch of 300 split at 127 and 254", row_picture(300, {{0, 300}}), EncodeProblem::none, 0},
        {"a stretch of 300 split at 128 and 255", row_picture(301, {{1, 300}}), EncodeProblem::none, 0},
        {"a stretch of 300 split at 129 and 256", row_picture(302, {{2, 300}}), EncodeProblem::run_column, 256},
        {"a pixel at column 256", row_picture(257, {{256, 1}}), EncodeProblem::run_column, 256},
        {"a stretch past 255 after one before", row_picture(400, {{10, 5}, {300, 3}}), EncodeProblem::run_column, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const unsigned info : {0x09u, 0x0Bu}) {
            EncodeTables tables;
            Bytes record;
            const EncodeResult result = encode_sprite(c.picture, info, 0, 0, tables, record);
            EXPECT_EQ(result.problem, c.problem);
            EXPECT_EQ(result.column, c.column);
            if (c.problem != EncodeProblem::none) {
                EXPECT_TRUE(record.empty());
                continue;
            }
            SpritePicture back;
            EXPECT_EQ(decode_sprite(record.data(), record.size(), back), "");
            EXPECT_EQ(back.pixels, c.picture.pixels);
        }
        // Kept as plain pixels, any column is fine.
        EncodeTables tables;
        Bytes record;
        EXPECT_EQ(encode_sprite(c.picture, 0x01, 0, 0, tables, record).problem, EncodeProblem::none);
    }
}

TEST(EncodeSprite, TheLargestRecordFitsAndOneMoreByteDoesNot) {
    unsigned state = 5;
    // The size field holds 65535 at most and counts 8 bytes besides the data, which leaves 65527 =
    // 9361 * 7. The rows of 251 miss by those 8 bytes; a row of 250 is one byte shorter, and 256 *
    // 255 = 65280 bytes of data fit.
    const struct {
        std::string name;
        unsigned width;
        unsigned height;
        unsigned info;
        EncodeProblem problem;
    } cases[] = {
        {"65527 pixels, chunks", 9361, 7, 0x01, EncodeProblem::none},
        {"65527 pixels, raw", 9361, 7, 0x03, EncodeProblem::none},
        {"65528 pixels, chunks", 8191, 8, 0x01, EncodeProblem::does_not_fit},
        {"65528 pixels, raw", 8191, 8, 0x03, EncodeProblem::does_not_fit},
        {"256 rows", 1, 256, 0x01, EncodeProblem::does_not_fit},
        {"255 rows", 1, 255, 0x01, EncodeProblem::none},
        {"65536 columns", 65536, 1, 0x01, EncodeProblem::does_not_fit},
        // Each row of 251 is two runs: 255 bytes, and 255 rows of them with their offsets
        // make 65535.
        {"rows whose data would not fit", 251, 255, 0x09, EncodeProblem::does_not_fit},
        {"rows whose data fits", 250, 255, 0x0B, EncodeProblem::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpritePicture picture{c.width, c.height, random_bytes(state, size_t{c.width} * c.height, 4, 3)};
        for (unsigned char& pixel : picture.pixels) ++pixel;  // every pixel drawn
        EncodeTables tables;
        Bytes record;
        EXPECT_EQ(encode_sprite(picture, c.info, 0, 0, tables, record).problem, c.problem);
        if (c.problem != EncodeProblem::none) {
            EXPECT_TRUE(record.empty());
            continue;
        }
        SpritePicture back;
        EXPECT_EQ(decode_sprite(record.data(), record.size(), back), "");
        EXPECT_EQ(back.pixels, picture.pixels);
    }
    // The largest size field of all.
    SpritePicture largest{9361, 7, random_bytes(state, 65527, 6, 9)};
    EncodeTables tables;
    Bytes record;
    ASSERT_EQ(encode_sprite(largest, 0x01, 0, 0, tables, record).problem, EncodeProblem::none);
    EXPECT_EQ(record[0] | record[1] << 8, 65535);
}

TEST(EncodeSprite, RefusesWhatAHeaderCannotHold) {
    EncodeTables tables;
    Bytes record;
    const SpritePicture picture{2, 1, {1, 2}};
    EXPECT_EQ(encode_sprite(picture, 0x01, -32769, 0, tables, record).problem, EncodeProblem::offsets);
    EXPECT_EQ(encode_sprite(picture, 0x01, 0, 32768, tables, record).problem, EncodeProblem::offsets);
    EXPECT_TRUE(record.empty());
    EXPECT_EQ(encode_sprite(SpritePicture{0, 1, {}}, 0x01, 0, 0, tables, record).problem, EncodeProblem::does_not_fit);
    // Three pixels for a 2x2 picture: a pixel count other than width times height is refused like
    // a size that does not fit, as is the width of 0 above.
    EXPECT_EQ(encode_sprite(SpritePicture{2, 2, {1, 2, 3}}, 0x01, 0, 0, tables, record).problem,
              EncodeProblem::does_not_fit);
}

}  // namespace
