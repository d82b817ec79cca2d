/*
 * Feeds hand-built records to the sprite decoder and checks either the pixels it gives or the text
 * of its refusal. Small builders put together chunk streams and row data, two functions pair the
 * records with expected results in DecodeCase tables, and expect_decoded runs one case. The
 * drawable table serves twice: its records must draw when whole and be refused at each shorter
 * length. The remaining tests take larger pictures through four ways of storing them and check the
 * names given to combinations of info bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pictures.h"
#include "sprite/pixels.h"

namespace {

// Values wrap at 256 through the cast: numbers(7, 255) gives 7 to 255, then 0 to 5.
Bytes numbers(unsigned from, unsigned count) {
    Bytes out;
    for (unsigned i = 0; i < count; ++i) out.push_back(static_cast<unsigned char>(from + i));
    return out;
}

// Nothing checks the range, so from + count must not exceed bytes.size().
Bytes part(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// A one-row picture of `width` pixels kept as the chunk stream given.
Bytes chunk_row(unsigned width, const Bytes& chunks) {
    // The width goes in twice, as the header's width and as the size the chunks must decode to, so
    // a literal of 3 bytes in a width of 2 runs past the size.
    return compressed_sprite(sprite_header(width, 1, 0, 0), chunks, width, 0x01);
}

// Row-stored data of a 6x3 sprite: row 0 has a run at the left and one at the right edge,
// row 1 is empty, row 2 has two runs side by side ending at the right edge.
const Bytes kRows = le16(6) + le16(13) + le16(15) +
                    Bytes{0x02, 0, 5, 6, 0x81, 5, 9} +
                    Bytes{0x80, 0} +
                    Bytes{0x03, 2, 1, 2, 3, 0x81, 5, 4};
// Pixels no run covers come out as 0. In row 2 a run of 3 starts at column 2 and a run of 1 at
// column 5, which gives 0 0 1 2 3 4.
const Bytes kRowsPixels{5, 6, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};

// The data starts with one 16-bit offset per row, counted from the start of the data: in kRows the
// offsets take 6 bytes, so row 0 begins at 6. A run is a byte with its length, plus 0x80 on the
// row's last run, then its start column and its pixels.
Bytes raw_rows(unsigned width, unsigned height, const Bytes& data) {
    return uncompressed_sprite(sprite_header(width, height, 0, 0), data, 0x0B);
}

struct DecodeCase {
    std::string name;
    Bytes record;
    unsigned width = 0;
    unsigned height = 0;
    Bytes pixels;        // what a drawn sprite shows
    std::string reason;  // or why it cannot be drawn
};

std::vector<DecodeCase> drawn_cases() {
    const Bytes long_run = numbers(100, 128);
    // The copy begins at byte 2047 and reaches back 2047, so it must repeat 7 to 22 from the very
    // start. A distance one short would begin at 8.
    const Bytes far = numbers(7, 255) + numbers(3, 255) + numbers(1, 255) + numbers(9, 255) + numbers(5, 255) +
                      numbers(2, 255) + numbers(4, 255) + numbers(8, 255) + numbers(6, 7);  // 2047 bytes
    Bytes far_chunks;
    // Cut into literals of 128 bytes, the 2047 bytes become 15 full chunks and one of 127.
    for (size_t at = 0; at < far.size(); at += 128)
        far_chunks = far_chunks + literal(part(far, at, std::min<size_t>(128, far.size() - at)));
    // An overlapping copy has to read bytes it has just written: {1, 2} with length 5 and distance
    // 2 grows to 1 2 1 2 1 2 1. Among the row cases, two offsets of 4 make both rows read the same
    // run, and 0xFF is the last-run mark plus a length of 127.
    std::vector<DecodeCase> cases{
        {"a literal run of 1", chunk_row(1, literal({42})), 1, 1, {42}, ""},
        {"a literal run of 128", chunk_row(128, literal(long_run)), 128, 1, long_run, ""},
        {"the longest distance", chunk_row(2047 + 16, far_chunks + back_reference(16, 2047)), 2047 + 16, 1,
         far + part(far, 0, 16), ""},
        {"an overlapping copy of one byte", chunk_row(17, literal({7}) + back_reference(16, 1)), 17, 1, Bytes(17, 7),
         ""},
        {"an overlapping copy of two bytes", chunk_row(7, literal({1, 2}) + back_reference(5, 2)), 7, 1,
         {1, 2, 1, 2, 1, 2, 1}, ""},
        {"raw pixels", uncompressed_sprite(sprite_header(2, 3, 0, 0), {1, 2, 3, 4, 5, 6}, 0x03), 2, 3,
         {1, 2, 3, 4, 5, 6}, ""},
        {"raw pixels with bytes to spare", uncompressed_sprite(sprite_header(2, 2, 0, 0), {1, 2, 3, 4, 5}, 0x03), 2,
         2, {1, 2, 3, 4}, ""},
        {"raw rows with several runs, an empty row and runs at the right edge", raw_rows(6, 3, kRows), 6, 3,
         kRowsPixels, ""},
        {"compressed rows", compressed_sprite(sprite_header(6, 3, 0, 0), compress_chunks(kRows),
                                              static_cast<unsigned>(kRows.size()), 0x09),
         6, 3, kRowsPixels, ""},
        {"two rows sharing their runs", raw_rows(2, 2, le16(4) + le16(4) + Bytes{0x82, 0, 8, 9}), 2, 2, {8, 9, 8, 9},
         ""},
        {"a run of 127 pixels", raw_rows(127, 1, le16(2) + Bytes{0xFF, 0} + numbers(1, 127)), 127, 1,
         numbers(1, 127), ""},
    };
    // With the distance fixed at 16 the copy starts at the first pixel and never overlaps itself:
    // length 3 gives 1 to 16, then 1 2 3.
    for (unsigned length = 1; length <= 16; ++length)
        cases.push_back({"a back-reference of " + std::to_string(length),
                         chunk_row(16 + length, literal(numbers(1, 16)) + back_reference(length, 16)), 16 + length, 1,
                         numbers(1, 16) + numbers(1, length), ""});
    return cases;
}

std::vector<DecodeCase> undrawable_cases() {
    const Bytes h = sprite_header(6, 3, 0, 0);
    // The byte is dropped after the record is built, so the record itself is cut. Leaving it out
    // of the data instead would give a whole record with too few pixels, which has another reason.
    Bytes cut_raw = uncompressed_sprite(sprite_header(2, 2, 0, 0), {1, 2, 3, 4}, 0x03);
    cut_raw.pop_back();
    // In the row cases the decoded byte count in a message includes the offsets, and an offset
    // equal to it is already outside, as 23 is in 23 bytes. A run ends at its column plus its
    // length: 2 pixels at column 5 reach 7 and pass a width of 6. Even a run of no pixels is
    // refused when it starts at column 7.
    return {
        {"a record too short for a header", {9, 0, 1, 1, 2}, 0, 0, {}, "its record is too short for a sprite header"},
        {"a pseudo-sprite", pseudo_sprite(numbers(0, 8)), 0, 0, {}, "it is a pseudo-sprite"},
        {"a size below the header's", compressed_sprite_with_size(5, sprite_header(1, 1, 0, 0), {}), 0, 0, {},
         "its size is below its header's"},
        {"a back-reference of distance 0", chunk_row(2, literal({1}) + back_reference(1, 0)), 0, 0, {},
         "a back-reference has distance 0"},
        {"a back-reference before the first byte", chunk_row(4, literal({1, 2}) + back_reference(2, 3)), 0, 0, {},
         "a back-reference reaches before the first byte"},
        {"a back-reference as the first chunk", chunk_row(1, back_reference(1, 1)), 0, 0, {},
         "a back-reference reaches before the first byte"},
        {"a literal run past the size", chunk_row(2, literal({1, 2, 3})), 0, 0, {}, "a chunk decodes past its size"},
        {"a back-reference past the size", chunk_row(3, literal({1, 2}) + back_reference(2, 2)), 0, 0, {},
         "a chunk decodes past its size"},
        {"a chunk stream that ends early", chunk_row(4, literal({1, 2})), 0, 0, {}, "its chunk stream ends early"},
        {"a literal run cut off", chunk_row(4, Bytes{4, 1, 2}), 0, 0, {}, "its chunk stream ends early"},
        {"a back-reference cut off", chunk_row(4, literal({1, 2}) + Bytes{0xF0}), 0, 0, {},
         "its chunk stream ends early"},
        {"raw data cut off", cut_raw, 0, 0, {}, "its pixel data is cut off"},
        {"no width", uncompressed_sprite(sprite_header(0, 3, 0, 0), {}, 0x03), 0, 0, {}, "it has no pixels"},
        {"no height", uncompressed_sprite(sprite_header(3, 0, 0, 0), {1}, 0x03), 0, 0, {}, "it has no pixels"},
        {"fewer bytes than pixels", uncompressed_sprite(sprite_header(2, 3, 0, 0), {1, 2, 3, 4, 5}, 0x03), 0, 0, {},
         "its 5 bytes of pixels are fewer than 2x3"},
        {"row offsets that do not fit", raw_rows(6, 3, {2, 0, 0, 0}), 0, 0, {},
         "its 3 row offsets do not fit in its 4 decoded bytes"},
        {"a row beginning outside", raw_rows(6, 3, le16(6) + le16(23) + le16(15) + part(kRows, 6, 17)), 0, 0, {},
         "row 1 begins at 23, outside its 23 decoded bytes"},
        {"a run header cut off", raw_rows(2, 1, le16(2) + Bytes{0x81}), 0, 0, {},
         "row 0 has a run outside its 3 decoded bytes"},
        {"a run's pixels cut off", raw_rows(6, 1, le16(2) + Bytes{0x83, 0, 1, 2}), 0, 0, {},
         "row 0 has a run outside its 6 decoded bytes"},
        {"runs with no last one", raw_rows(6, 1, le16(2) + Bytes{0x01, 0, 1, 0x01, 1, 2}), 0, 0, {},
         "row 0 has a run outside its 8 decoded bytes"},
        {"a run past the width", raw_rows(6, 1, le16(2) + Bytes{0x82, 5, 1, 2}), 0, 0, {},
         "row 0 has a run past its width of 6"},
        {"a run starting past the width", raw_rows(6, 1, le16(2) + Bytes{0x80, 7}), 0, 0, {},
         "row 0 has a run past its width of 6"},
        {"a bad run in the last row", raw_rows(6, 3, part(kRows, 0, 16) + Bytes{0x83, 4, 1, 2, 3}), 0, 0, {},
         "row 2 has a run past its width of 6"},
        {"compressed rows pointing outside", compressed_sprite(h, literal(le16(6) + le16(6) + le16(40)), 6, 0x09), 0, 0,
         {}, "row 0 begins at 6, outside its 6 decoded bytes"},
    };
}

// A refused record must also leave the picture at 0x0 with no pixels, since its case keeps those
// defaults. The checks are non-fatal, so the cases after a failing one still run.
void expect_decoded(const DecodeCase& c) {
    SpritePicture picture;
    const std::string reason = decode_sprite(c.record.data(), c.record.size(), picture);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.pixels, c.pixels);
}

TEST(PixelDecoder, DrawsEveryWayOfKeepingPixels) {
    for (const auto& c : drawn_cases()) {
        SCOPED_TRACE(c.name);
        expect_decoded(c);
    }
}

TEST(PixelDecoder, SaysWhyASpriteCannotBeDrawn) {
    for (const auto& c : undrawable_cases()) {
        SCOPED_TRACE(c.name);
        expect_decoded(c);
    }
}

// Each record cut short, held in a buffer of exactly its length, so that the sanitizers
// see any read past it.
TEST(PixelDecoder, ACutRecordIsNeverDrawnAndNeverReadPast) {
    for (const auto& c : drawn_cases()) {
        SCOPED_TRACE(c.name);
        // At size 0 the vector is empty and its data pointer may be null. Spare bytes count too:
        // the 2x2 record with 5 bytes must be refused without its fifth, though its 4 pixels are
        // present.
        for (size_t size = 0; size < c.record.size(); ++size) {
            const std::vector<unsigned char> cut(c.record.begin(), c.record.begin() + static_cast<long>(size));
            SpritePicture picture;
            EXPECT_NE(decode_sprite(cut.data(), cut.size(), picture), "") << size;
            EXPECT_TRUE(picture.pixels.empty());
        }
    }
}

TEST(PixelDecoder, HandDrawnSpritesComeOutAsDrawnInEveryKeeping) {
    const Keeping keepings[] = {Keeping::chunks, Keeping::raw, Keeping::chunk_rows, Keeping::raw_rows};
    for (const Picture& drawn : {house_picture(), house_picture_red_roof(), tree_picture()}) {
        for (const Keeping keeping : keepings) {
            SCOPED_TRACE(static_cast<int>(keeping));
            // One offset is negative and the other positive, so a lost sign or swapped axes show
            // in the header checks.
            const Bytes record = picture_sprite(drawn, keeping, -8, 5);
            SpriteHeader header;
            ASSERT_TRUE(read_sprite_header(record.data(), record.size(), header));
            EXPECT_EQ(header.width, drawn.width);
            EXPECT_EQ(header.height, drawn.height);
            EXPECT_EQ(header.x_offset, -8);
            EXPECT_EQ(header.y_offset, 5);
            SpritePicture picture;
            EXPECT_EQ(decode_sprite(record.data(), record.size(), picture), "");
            EXPECT_EQ(picture.pixels, drawn.pixels);
        }
    }
}

TEST(PixelDecoder, NamesHowARecordKeepsItsPixels) {
    // Bit 0x02 picks raw over chunks and bit 0x08 adds rows, while 0x01 and 0x40 leave the name
    // alone: 0x4B is 0x40 + 0x08 + 0x02 + 0x01 and reads raw+rows.
    const struct {
        unsigned info;
        const char* kind;
    } cases[] = {{0x00, "chunks"}, {0x01, "chunks"}, {0x02, "raw"}, {0x03, "raw"}, {0x08, "chunks+rows"},
                 {0x09, "chunks+rows"}, {0x0A, "raw+rows"}, {0x4B, "raw+rows"}, {0x40, "chunks"}};
    for (const auto& c : cases) EXPECT_STREQ(pixel_kind(c.info), c.kind) << c.info;
}

}  // namespace
