/*
 * Checks how a replacement sprite is compared with the old one and how the outcome is presented.
 * Raw records are turned into views, the views and bytes into a set of changes, and the changes
 * into words, a decision whether to show them, or an HTML row. A picture of the differences is
 * tested on its own, from plain pixel arrays. The rules that recognise the program's output names
 * are covered too, since they must accept some names and refuse close neighbours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pictures.h"
#include "show_support.h"
#include "show/compare.h"
#include "show/page.h"
#include "show/stale.h"
#include "show/view.h"
#include "sprite/palette.h"

namespace {

// The base for most cases: 12 pixels of one index at offsets 0, 0, so any count or word in an
// expectation comes from the change the case makes.
const Picture kSquare = solid_picture(4, 3, 180);

// Its header agrees with kSquare's in size and offsets, so against kSquare kept as chunks there is
// no header difference left to name.
const Bytes kUndrawable = compressed_sprite(sprite_header(4, 3, 0, 0), literal({1}) + back_reference(1, 0), 12);

// The words come in a fixed order, kind, size, offsets, then pixels, joined by commas. A change of
// size suppresses the pixel count, since the two pictures no longer match place for place: the
// padded square is "size" alone, while altering places 0, 1 and 11 at new offsets gives "offsets,
// 3 pixels".
TEST(Compare, NamesEachChangeAndTheirCombinationsInOrder) {
    const struct {
        const char* name;
        Bytes replacement;
        Bytes old;
        std::string words;
        // Not the same as having words: "same picture" alone is not shown, while an undrawable
        // replacement with a matching header has no words and is shown all the same.
        bool shown;
    } cases[] = {
        {"the same bytes", picture_sprite(kSquare, Keeping::chunks), picture_sprite(kSquare, Keeping::chunks), "none",
         false},
        {"the same pseudo-sprite", pseudo_sprite({1, 2}), pseudo_sprite({1, 2}), "none", false},
        {"the same record that cannot be drawn", kUndrawable, kUndrawable, "none", false},
        {"stored otherwise", picture_sprite(kSquare, Keeping::raw), picture_sprite(kSquare, Keeping::chunks),
         "kind, same picture", true},
        {"stored row by row instead", picture_sprite(kSquare, Keeping::chunk_rows),
         picture_sprite(kSquare, Keeping::chunks), "kind, same picture", true},
        // Other chunks for the same pixels, and an info bit that names no kind.
        {"re-encoded", compressed_sprite(sprite_header(4, 3, 0, 0), literal(Bytes(12, 180)), 12),
         picture_sprite(kSquare, Keeping::chunks), "same picture", false},
        {"another info bit", uncompressed_sprite(sprite_header(4, 3, 0, 0), Bytes(12, 180), 0x06),
         uncompressed_sprite(sprite_header(4, 3, 0, 0), Bytes(12, 180), 0x02), "same picture", false},
        {"one pixel", picture_sprite(with_pixels(kSquare, {{5, 181}}), Keeping::raw), picture_sprite(kSquare, Keeping::raw),
         "1 pixels", true},
        {"a pixel made transparent", picture_sprite(with_pixels(kSquare, {{0, 0}}), Keeping::raw),
         picture_sprite(kSquare, Keeping::raw), "1 pixels", true},
        // 227 and 254 are both black: only the indices differ.
        {"animated colours", picture_sprite(solid_picture(4, 3, 227), Keeping::raw),
         picture_sprite(solid_picture(4, 3, 254), Keeping::raw), "12 pixels", true},
        {"offsets", picture_sprite(kSquare, Keeping::raw, 3, 0), picture_sprite(kSquare, Keeping::raw), "offsets", true},
        {"offsets and pixels", picture_sprite(with_pixels(kSquare, {{0, 1}, {1, 1}, {11, 1}}), Keeping::raw, -1, -3),
         picture_sprite(kSquare, Keeping::raw), "offsets, 3 pixels", true},
        {"kind and pixels", picture_sprite(with_pixels(kSquare, {{2, 9}, {3, 9}}), Keeping::chunks),
         picture_sprite(kSquare, Keeping::raw), "kind, 2 pixels", true},
        {"padded", picture_sprite(padded(kSquare), Keeping::raw), picture_sprite(kSquare, Keeping::raw), "size", true},
        {"size and offsets", picture_sprite(padded(kSquare), Keeping::raw, -1, -1),
         picture_sprite(kSquare, Keeping::raw), "size, offsets", true},
        {"kind, size and offsets", picture_sprite(padded(kSquare), Keeping::chunks, 5, 5),
         picture_sprite(kSquare, Keeping::raw), "kind, size, offsets", true},
        {"data bytes", pseudo_sprite({1, 9, 3, 9}), pseudo_sprite({1, 2, 3, 4}), "2 bytes", true},
        {"a longer pseudo-sprite", pseudo_sprite({1, 2, 3, 4}), pseudo_sprite({1, 2, 3}), "length", true},
        {"a picture for a pseudo-sprite", picture_sprite(kSquare, Keeping::raw), pseudo_sprite({1}), "pseudo", true},
        {"a pseudo-sprite for a picture", pseudo_sprite({1}), picture_sprite(kSquare, Keeping::raw), "pseudo", true},
        // What cannot be drawn leaves the header to compare, and nothing to say when it agrees.
        {"cannot be drawn, same header", kUndrawable, picture_sprite(kSquare, Keeping::chunks), "", true},
        {"cannot be drawn, other storage", kUndrawable, picture_sprite(kSquare, Keeping::raw), "kind", true},
        {"cannot be drawn, other size", kUndrawable, picture_sprite(padded(kSquare), Keeping::raw, 0, 2),
         "kind, size, offsets", true},
        {"no header on one side", uncompressed_sprite(Bytes{1, 2}, {}, 0x02), picture_sprite(kSquare, Keeping::raw), "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SpriteView view = view_sprite(c.replacement.data(), c.replacement.size());
        const SpriteView old = view_sprite(c.old.data(), c.old.size());
        // The replacement comes first and the old sprite second. The raw bytes go in beside the
        // views because identical records count as unchanged even when they cannot be drawn.
        const SpriteChanges changes =
            compare_sprites(c.replacement.data(), c.replacement.size(), view, c.old.data(), c.old.size(), old);
        EXPECT_EQ(changes_words(changes), c.words);
        EXPECT_EQ(changes_shown(changes), c.shown);
    }
}

// The old sprite washed out, and every pixel that differs bright, both laid from their top
// left corners: a pixel one side lacks is changed, one that neither has stays clear.
TEST(Compare, ThePictureOfChangesMarksEachChangedPixel) {
    const Palette& palette = dos_palette();
    // Sizes chosen so that each picture reaches where the other does not: the old one is wider,
    // the new one taller. The result must cover both, hence 3 by 3.
    const SpritePicture old{3, 2, {180, 0, 9, 180, 180, 180}};
    const SpritePicture replacement{2, 3, {180, 1, 10, 180, 0, 0}};
    const RgbaPicture picture = changes_picture(old, replacement, palette);
    ASSERT_EQ(picture.width, 3u);
    ASSERT_EQ(picture.height, 3u);
    // Two parts of the colour to three parts of white, as 765 is 3 * 255: a channel of 0 becomes
    // 153, 100 becomes 193 and 255 stays 255. The division truncates, so the code under test must
    // round the same way.
    const auto washed = [&](unsigned index) {
        const Rgb& c = palette[index];
        return std::vector<unsigned char>{static_cast<unsigned char>((c.red * 2 + 765) / 5),
                                          static_cast<unsigned char>((c.green * 2 + 765) / 5),
                                          static_cast<unsigned char>((c.blue * 2 + 765) / 5), 255};
    };
    const std::vector<unsigned char> bright{255, 0, 255, 255};
    const std::vector<unsigned char> clear{0, 0, 0, 0};
    // In the third row the new picture has index 0 at the first two places. They are bright
    // although transparent, because having a pixel where the old sprite has none is itself a
    // change.
    const std::vector<std::vector<unsigned char>> expected{
        washed(180), bright, bright,  // 0 became 1; 9 is outside the new picture
        bright, washed(180), bright,  // 180 became 10; 180 has no pixel below it in the new
        bright, bright, clear,        // the new picture's third row, where the old has none
    };
    // Four bytes a pixel, row by row: pixel 5 is bytes 20 to 23, at x 2, y 1.
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(std::vector<unsigned char>(picture.pixels.begin() + i * 4, picture.pixels.begin() + i * 4 + 4),
                  expected[i])
            << "pixel " << i % 3 << "," << i / 3;
}

// Page names are index.html, or index- with digits before .html; section folders are digits
// followed by a dash; pictures have at least five digits, optionally -old or -changes, and .png.
// Case matters. The rules overlap: 00001-old.png passes as both a folder and a picture, so a name
// alone does not settle what an entry is.
TEST(StaleOutputs, KnowsItsOwnNames) {
    const struct {
        std::string name;
        bool page, folder, picture;
    } cases[] = {
        {"index.html", true, false, false},       {"index-2.html", true, false, false},
        {"index-12.html", true, false, false},      {"index-.html", false, false, false},
        {"index-2x.html", false, false, false},    {"Index.html", false, false, false},
        {"1-tiles", false, true, false},           {"12-a-b", false, true, false},
        {"-tiles", false, false, false},           {"x1-tiles", false, false, false},
        {"00001.png", false, false, true},         {"00001-old.png", false, true, true},
        {"123456-changes.png", false, true, true}, {"0001.png", false, false, false},
        {"00001-new.png", false, true, false},    {"00001.PNG", false, false, false},
        {"00001-old-old.png", false, true, false}, {"abcde.png", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_page_name(c.name), c.page);
        EXPECT_EQ(is_section_folder_name(c.name), c.folder);
        EXPECT_EQ(is_picture_name(c.name), c.picture);
    }
}

// A pseudo-sprite's data is dumped whole up to 4 KiB, the bytes that differ marked on
// both sides; a longer one shows the stretch around its first difference.
TEST(Compare, PseudoSpriteDumpsMarkWhatDiffers) {
    // Runs the whole path from two records to the HTML of their row. The row holds pointers to the
    // views and changes, which are locals here, so the page text must be made before the lambda
    // returns.
    const auto row_of = [](const Bytes& replacement, const Bytes& old) {
        const SpriteView view = view_sprite(replacement.data(), replacement.size());
        const SpriteView old_view = view_sprite(old.data(), old.size());
        const SpriteChanges changes =
            compare_sprites(replacement.data(), replacement.size(), view, old.data(), old.size(), old_view);
        PageRow row;
        row.number = 3;
        row.replacement = &view;
        row.old = &old_view;
        row.changes = &changes;
        return page_row(row, "s00003");
    };
    // Exactly at the limit, so that an off-by-one in the comparison would cut the dump.
    Bytes whole(4096, 0x11);
    Bytes changed = whole;
    changed[4095] = 0x22;
    const std::string small = row_of(pseudo_sprite(changed), pseudo_sprite(whole));
    EXPECT_NE(small.find("<pre>0000 11 11"), std::string::npos);
    // The same line is looked for twice, with 22 and with 11, as the replacement and the old
    // sprite each get a dump with their own byte marked.
    EXPECT_NE(small.find("0FF0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 <b>22</b></pre>"), std::string::npos);
    EXPECT_NE(small.find("0FF0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 <b>11</b></pre>"), std::string::npos);
    EXPECT_EQ(small.find("..."), std::string::npos);

    Bytes long_data(9000, 0x33);
    Bytes long_changed = long_data;
    // Far enough from both ends that the stretch around it has to be cut before and after.
    long_changed[5000] = 0x44;
    const std::string large = row_of(pseudo_sprite(long_changed), pseudo_sprite(long_data));
    // From a KiB before the line of byte 5000 (0x1388), 4 KiB long, cut on both ends.
    EXPECT_NE(large.find("<pre>...\n0F80 33"), std::string::npos);
    EXPECT_NE(large.find("1380 33 33 33 33 33 33 33 33 <b>44</b> 33"), std::string::npos);
    // The stretch starts at 0x1380 - 0x400 = 0x0F80 and runs 0x1000 bytes, ending before 0x1F80,
    // so 1F70 is its last line. The lines just outside, 1F80 and 0F70, must be absent.
    EXPECT_NE(large.find("1F70 33"), std::string::npos);
    EXPECT_EQ(large.find("1F80 "), std::string::npos);
    EXPECT_NE(large.find("33\n...</pre>"), std::string::npos);
    EXPECT_EQ(large.find("0F70 "), std::string::npos);
}

}  // namespace
