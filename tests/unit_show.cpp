/*
 * Checks how palette files and sprite records turn into colour tables, PNG pictures, listing lines
 * and HTML pages. Palette helpers write text by one colour rule, so a position in a file predicts
 * both its colour and its line number. Sprite tests mostly build a record, decode it with
 * view_sprite and hand the view to the writer under test. PNG output is decoded again and compared
 * by pixel, while text output is searched or compared word for word, error messages included. The
 * tests share no state, and those that need files make their own Scratch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "pictures.h"
#include "png_read.h"
#include "os/handle.h"
#include "show/sections.h"
#include "show/grid_page.h"
#include "show/page.h"
#include "show/png.h"
#include "show/view.h"
#include "show_support.h"
#include "sprite/palette.h"

namespace {

// Uses EXPECT rather than ASSERT, so one wrong channel does not hide the others. The index is
// printed because the callers check many entries in a row.
void expect_colour(const Palette& palette, unsigned index, Rgb colour) {
    EXPECT_EQ(palette[index].red, colour.red) << index;
    EXPECT_EQ(palette[index].green, colour.green) << index;
    EXPECT_EQ(palette[index].blue, colour.blue) << index;
}

// Spot checks against the reference tables, where a shifted or misread table shows.
TEST(Palettes, BuiltInColoursAreTheReferenceTables) {
    const Palette& dos = dos_palette();
    expect_colour(dos, 0, {0, 0, 0});
    expect_colour(dos, 1, {16, 16, 16});
    expect_colour(dos, 50, {252, 212, 0});
    expect_colour(dos, 180, {128, 0, 0});
    expect_colour(dos, 208, {124, 200, 76});
    expect_colour(dos, 226, {212, 0, 212});
    expect_colour(dos, 227, {0, 0, 0});
    expect_colour(dos, 255, {252, 252, 252});
    // The Windows entries are compared with entries of the DOS table, not with literals. A fault
    // in a DOS entry that is not pinned above would therefore pass here if both tables shared it.
    const Palette& windows = windows_palette();
    expect_colour(windows, 31, dos[31]);
    expect_colour(windows, 32, dos[6]);   // windows 32 is DOS 6
    expect_colour(windows, 88, dos[4]);
    expect_colour(windows, 215, dos[1]);
    expect_colour(windows, 217, dos[245]);
    expect_colour(windows, 227, dos[252]);
    expect_colour(windows, 245, dos[9]);
    expect_colour(windows, 254, dos[226]);
    expect_colour(windows, 255, dos[255]);
}

// Colour i is (i, 255 - i, i / 2), which gives the three channels different values and so exposes
// swapped ones. Three header lines come first, so colour i stands on line i + 4. The messages
// expected below depend on that.
std::string jasc(unsigned count, const std::string& line_end = "\n") {
    std::string text = "JASC-PAL" + line_end + "0100" + line_end + std::to_string(count) + line_end;
    for (unsigned i = 0; i < count; ++i)
        text += std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i / 2) + line_end;
    return text;
}

// Uses the same colour rule as jasc, with tabs and a trailing name. The default head has three
// lines after the magic line, so colour i stands on line i + 5; another head moves it. The magic
// line with its line end is 13 characters, which is what a caller cuts off to put its own in
// front.
std::string gimp(unsigned count, const std::string& head = "Name: test\nColumns: 16\n#\n") {
    std::string text = "GIMP Palette\n" + head;
    for (unsigned i = 0; i < count; ++i)
        text += std::to_string(i) + "\t" + std::to_string(255 - i) + "\t" + std::to_string(i / 2) + "\tcolour " +
                std::to_string(i) + "\n";
    return text;
}

// Holds 256 triples with no header, 768 bytes in all. Some of them are zero, so the text must be
// handled by its length and not as a C string.
std::string raw_palette() {
    std::string text;
    for (unsigned i = 0; i < 256; ++i) text += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
    return text;
}

// The cases differ in format, line ends, blank lines and comments but carry the same 256 colours,
// so a single loop can check them all.
TEST(Palettes, ReadsEveryKindOfPaletteFile) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"JASC-PAL", jasc(256)},
        {"JASC-PAL with CRLF line ends", jasc(256, "\r\n")},
        {"JASC-PAL with a blank last line", jasc(256) + "\n"},
        {"GIMP", gimp(256)},
        {"GIMP without a name", gimp(256, "")},
        {"GIMP with comments among the colours", "GIMP Palette\n# the first\n" + gimp(256, "").substr(13)},
        {"768 raw bytes", raw_palette()},
    };
    Scratch s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.write("palette", bytes_of(c.text));
        // Starts zeroed, so colours left by the previous case cannot make this one pass.
        Palette palette{};
        ASSERT_EQ(read_palette_file(s.path("palette"), palette), "");
        for (unsigned i = 0; i < 256; ++i)
            expect_colour(palette, i, {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                                       static_cast<unsigned char>(i / 2)});
    }
}

TEST(Palettes, ABadFileIsNamedWithItsLine) {
    std::string bad_colour = jasc(256);
    bad_colour.replace(bad_colour.find("\n7 248 3\n"), 9, "\n7 256 3\n");
    std::string letters = gimp(256);
    letters.replace(letters.find("\n9\t"), 3, "\nnine\t");
    const struct {
        const char* name;
        std::string text;
        std::string message;  // after "Bad palette file PATH"
    } cases[] = {
        {"a colour above 255", bad_colour, ", line 11: expected a colour: red, green and blue from 0 to 255"},
        {"two numbers", "JASC-PAL\n0100\n256\n1 2\n", ", line 4: expected a colour: red, green and blue from 0 to 255"},
        {"a fourth number", "JASC-PAL\n0100\n256\n1 2 3 4\n",
         ", line 4: expected a colour: red, green and blue from 0 to 255"},
        {"a wrong version", "JASC-PAL\n0200\n256\n", ", line 2: expected the version 0100"},
        {"no count", "JASC-PAL\n0100\n", ", line 3: expected the number of colours"},
        {"16 colours", jasc(16), ", line 3: it holds 16 colours; a sprite palette has 256"},
        {"a file that ends early", jasc(256).substr(0, jasc(256).find("\n200 55 100\n") + 1),
         ", line 204: the file ends after 200 of its colours"},
        {"more than 256 colours", jasc(256) + "1 1 1\n", ", line 260: more than 256 colours"},
        {"a GIMP name in letters", letters, ", line 14: expected a colour: red, green and blue from 0 to 255"},
        {"a GIMP palette of 255", gimp(255), ": it holds 255 colours; a sprite palette has 256"},
        {"a GIMP palette of 257", gimp(257), ", line 261: more than 256 colours"},
        {"767 raw bytes", raw_palette().substr(1),
         ": neither a JASC-PAL nor a GIMP palette, nor 768 bytes of colours"},
        {"an empty file", "", ": neither a JASC-PAL nor a GIMP palette, nor 768 bytes of colours"},
    };
    Scratch s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.write("bad.pal", bytes_of(c.text));
        // Filled with real colours beforehand to show that a failed read changes nothing. The file
        // cut after 200 colours holds (180, 75, 90) at index 180, so a reader that stored colours
        // as it parsed them would be caught by the check on that entry.
        Palette palette = dos_palette();
        EXPECT_EQ(read_palette_file(s.path("bad.pal"), palette), "Bad palette file " + s.path("bad.pal") + c.message);
        expect_colour(palette, 180, dos_palette()[180]);  // left as it was
    }
    // Failing to open a file gives a different message from failing to parse one, ending in the
    // system's own text, which the helper supplies for comparison.
    Palette palette{};
    EXPECT_EQ(read_palette_file(s.path("missing.pal"), palette),
              "Can't open " + s.path("missing.pal") + ": " + missing_file_text());
#ifndef _WIN32
    // A directory is passed as the path and must be turned down by its kind, before its contents
    // are judged as a palette.
    EXPECT_EQ(read_palette_file(s.dir, palette), "Bad palette file " + s.dir + ": not a regular file");
#endif
}

// The hand-drawn house through the decoder and the PNG writer, read back by libpng.
TEST(PngFiles, AHandDrawnSpriteComesBackPixelForPixel) {
    // The picture itself is the expected result. It is encoded to a record, decoded by
    // view_sprite, written as PNG and read back, so a loss at any of these steps shows as a
    // difference from it.
    const Picture house = house_picture();
    for (const Palette* palette : {&dos_palette(), &windows_palette()}) {
        const Bytes record = picture_sprite(house, Keeping::chunk_rows, -8, -11);
        const SpriteView view = view_sprite(record.data(), record.size());
        // An empty reason means the sprite could be decoded. Stopping here keeps a decoding
        // failure from being reported as a fault of the PNG writer.
        ASSERT_EQ(view.reason, "");
        std::vector<unsigned char> png;
        ASSERT_TRUE(encode_png(view.picture, *palette, -8, -11, png));
        expect_sprite_png(png, house, *palette, -8, -11);
        // Guards the test itself: without a pixel of index 0 in the picture, the comparison above
        // would say nothing about transparency.
        unsigned transparent = 0;
        for (const unsigned char index : house.pixels) transparent += index == 0;
        EXPECT_GT(transparent, 0u);  // the picture has transparent corners to check
    }
}

TEST(PngFiles, KeepIndicesThatShareAColourAndOffsetsAtTheirLimits) {
    // 0, 227 and 254 are all black in the DOS palette: only the indices tell them apart.
    const Picture shared{5, 2, {0, 227, 254, 1, 215, 255, 0, 128, 64, 32}};
    // The limits are those of a signed 16-bit number. The two extremes appear in both orders, so
    // swapping x and y or dropping a sign is noticed.
    const struct {
        int x, y;
    } offsets[] = {{0, 0}, {-32768, 32767}, {32767, -32768}, {-1, -1}};
    for (const Palette* palette : {&dos_palette(), &windows_palette()})
        for (const auto& o : offsets) {
            SCOPED_TRACE(std::to_string(o.x) + "," + std::to_string(o.y));
            std::vector<unsigned char> png;
            // The picture goes straight to the encoder without a sprite record, so a failure here
            // does not involve the decoder.
            ASSERT_TRUE(encode_png(SpritePicture{shared.width, shared.height, shared.pixels}, *palette, o.x, o.y, png));
            expect_sprite_png(png, shared, *palette, o.x, o.y);
        }
}

TEST(PngFiles, IndexZeroIsTransparentEvenWhereItsColourIsNotBlack) {
    Palette palette = dos_palette();
    // With a colour other than black at index 0, an encoder that chose transparency by looking for
    // black would leave the first pixel opaque.
    palette[0] = {10, 20, 30};
    SpritePicture picture{2, 1, {0, 255}};
    std::vector<unsigned char> png;
    ASSERT_TRUE(encode_png(picture, palette, 3, 4, png));
    DecodedPng decoded;
    ASSERT_TRUE(read_png(png, decoded));
    // Only the alpha is checked here. The neighbouring pixel must come out fully opaque, with the
    // colour of index 255.
    EXPECT_EQ(decoded.at(0, 0).alpha, 0);
    EXPECT_EQ(decoded.at(1, 0), (Rgba{252, 252, 252, 255}));
    expect_sprite_png(png, Picture{2, 1, {0, 255}}, palette, 3, 4);
}

TEST(PngFiles, AnEmptyOrInconsistentPictureIsRefused) {
    // Filled beforehand so that the check for emptiness proves the encoder clears old contents on
    // refusal; an output that was empty from the start would pass either way.
    std::vector<unsigned char> png{1, 2, 3};
    EXPECT_FALSE(encode_png(SpritePicture{0, 3, {}}, dos_palette(), 0, 0, png));
    EXPECT_TRUE(png.empty());
    // A 2 by 2 picture needs four indices and gets three, so encoding it would read past the end
    // of the pixels.
    EXPECT_FALSE(encode_png(SpritePicture{2, 2, {1, 2, 3}}, dos_palette(), 0, 0, png));
}

TEST(Page, EscapesWhatThePatchNames) {
    // Markup characters become entities, and a control character becomes a question mark.
    EXPECT_EQ(html_escaped("a<b>&\"c\"\x01"), "a&lt;b&gt;&amp;&quot;c&quot;?");
    // The page is UTF-8: well-formed characters stand, every other byte shows its value.
    const struct {
        std::string text;
        std::string shown;
    } texts[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"caf\xE9", "caf\\xE9"},                          // a code page's byte
        {"\xC0\x80", "\\xC0\\x80"},                        // a long form of NUL
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // past U+10FFFF
        {"\xE2\x82", "\\xE2\\x82"},                        // cut short at the end
        {"\xE2\x82<", "\\xE2\\x82&lt;"},                    // cut short before markup
    };
    // A malformed sequence is shown byte by byte as a backslash, an x and two hex digits. The last
    // case shows that a sequence cut short must not swallow the following markup character, which
    // still has to be escaped.
    for (const auto& t : texts) EXPECT_EQ(html_escaped(t.text), t.shown) << t.text;
    const Bytes record = picture_sprite(solid_picture(2, 2, 9), Keeping::raw);
    const SpriteView view = view_sprite(record.data(), record.size());
    PageRow row;
    row.number = 7;
    // The row holds a pointer, so the view has to outlive the call to page_row.
    row.replacement = &view;
    // This path ends up in a URL inside an attribute, which needs percent-encoding rather than
    // entities: a bare # would start a fragment and a quote would end the attribute. The slash
    // stays as it is, since it separates the directory from the file.
    row.picture = "1-a b#c\"<>/00007.png";
    const std::string entry = page_row(row, "s00007");
    EXPECT_NE(entry.find("src=\"1-a%20b%23c%22%3C%3E/00007.png\""), std::string::npos) << entry;
}

// A GRF stream many times the buffer, walked record by record where each lies: every
// record comes back whole and in order, across every refill, and the terminator ends it.
TEST(GrfListing, WalksEveryRecordWhereItLiesAcrossRefills) {
    const std::vector<Bytes>& records = long_tail_records();
    Scratch s;
    s.write("big.grf", grf_file(records));
    // Makes sure the file cannot fit in the buffer; otherwise the walk might never refill it and
    // the test would prove nothing.
    ASSERT_GT(s.read("big.grf").size(), 4 * kGrfBufferSize);
    FileHandle file = open_for_reading(s.path("big.grf"));
    ASSERT_TRUE(file);
    const auto buffer = allocate_buffer(kGrfBufferSize);
    InStream in;
    // The stream works in the caller's buffer and on the caller's file, so both must stay alive
    // until the walk is over.
    in_attach(in, file.get(), buffer.get(), kGrfBufferSize);
    size_t count = 0;
    // The loop has no condition because more is known only after the call: it turns false when
    // there is no further record, and the returned pointer and size are then not used.
    for (bool more = true;;) {
        size_t size = 0;
        const unsigned char* record = walk_record_in_place(in, size, more);
        if (!more) break;
        // Checked before records[count] is read, so a walk that yields too many records fails here
        // instead of indexing past the end.
        ASSERT_LT(count, records.size());
        // The record is compared before the next call, because it lies in the buffer that a refill
        // may overwrite.
        ASSERT_EQ(Bytes(record, record + size), records[count]) << "record " << count;
        ++count;
    }
    // A walk that ends too soon leaves the loop without any failure, so only this count reveals
    // missing records.
    EXPECT_EQ(count, records.size());
}

TEST(GrfListing, EachSpriteHasItsLineOfTheTable) {
    EXPECT_EQ(sprite_table_header(), "sprite kind        size      offsets       bytes");
    // The bytes column gives the whole record, its 3 leading bytes included: a pseudo-sprite with
    // 3 bytes of data shows 6. A real sprite adds a 7-byte header, so a raw 3 by 5 picture takes 3
    // + 7 + 15 = 25.
    const struct {
        const char* name;
        int64_t number;
        Bytes record;
        std::string line;
    } cases[] = {
        {"a pseudo-sprite", 0, pseudo_sprite({1, 2, 3}), "0      pseudo      -         -                 6"},
        {"raw, with signed offsets", 7, picture_sprite(solid_picture(3, 5, 9), Keeping::raw, -32768, 32767),
         "7      raw         3x5       -32768,32767      25"},
        {"chunks, row by row", 65535, picture_sprite(tree_picture(), Keeping::chunk_rows, 1, -2),
         "65535  chunks+rows " + std::to_string(tree_picture().width) + "x" + std::to_string(tree_picture().height)},
        {"a number past the patch's", 123456, pseudo_sprite({1}), "123456 pseudo      -         -                 4"},
        {"one that cannot be drawn", 12, compressed_sprite(sprite_header(2, 1, 0, 0), literal({1}) + back_reference(1, 0), 2),
         "12     chunks      2x1       0,0              14 cannot be drawn: a back-reference has distance 0"},
        {"too short for a header", 3, uncompressed_sprite(Bytes{1, 2}, {}, 0x02),
         "3      raw         -         -                 5 cannot be drawn: its record is too short for a sprite header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SpriteView view = view_sprite(c.record.data(), c.record.size());
        // Compares only as many characters as the case gives. The tree's line stops after its
        // size, so its offsets and byte count are left unchecked.
        EXPECT_EQ(sprite_line(c.number, view).substr(0, c.line.size()), c.line);
    }
}

TEST(GridPage, PagesAreNamedAndLinkedInOrder) {
    EXPECT_EQ(grid_page_name(1), "index.html");
    EXPECT_EQ(grid_page_name(2), "index-2.html");
    EXPECT_EQ(grid_page_name(66), "index-66.html");
    // Pages count from 1 and sprites from 0, with a thousand sprites to a page: 999 is the last on
    // page 1, 1000 opens page 2, and 4792 / 1000 + 1 gives 5.
    EXPECT_EQ(grid_page_of(0), 1u);
    EXPECT_EQ(grid_page_of(999), 1u);
    EXPECT_EQ(grid_page_of(1000), 2u);
    EXPECT_EQ(grid_page_of(4792), 5u);
    const struct {
        unsigned page;
        bool has_next;
        // Texts that must and must not occur anywhere in the page. An absent word such as next
        // therefore also rules out a link relation of that name.
        std::vector<std::string> present, absent;
    } cases[] = {
        {1, true, {"<a href=\"index-2.html\" rel=\"next\">next</a>", "<span>page 1</span>"}, {"previous", "first"}},
        {1, false, {"<span>page 1</span>"}, {"next", "previous", "first"}},
        {2, true, {"<a href=\"index.html\" rel=\"prev\">previous</a>", "<a href=\"index-3.html\" rel=\"next\">"}, {}},
        {5, false, {"<a href=\"index.html\">first</a>", "<a href=\"index-4.html\" rel=\"prev\">"}, {"next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + (c.has_next ? " with a next" : " the last"));
        // The sprite range stays the same in every case, so the links can depend only on the page
        // number and on whether a next page exists.
        const std::string page = grid_page("tiles.grf", c.page, c.has_next, 0, 999, "<div>cells</div>\n");
        for (const std::string& part : c.present) EXPECT_NE(page.find(part), std::string::npos) << part;
        for (const std::string& part : c.absent) EXPECT_EQ(page.find(part), std::string::npos) << part;
        EXPECT_NE(page.find("<div class=\"grid\">\n<div>cells</div>\n</div>"), std::string::npos);
        // The page must work from a local directory by itself, without scripts or anything fetched
        // from elsewhere. The double slash also catches addresses written without a scheme.
        for (const char* outside : {"<script", "http:", "https:", "//", "@import", "url("})
            EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    // A last sprite of -1 below a first of 0 stands for an empty range and gets its own wording
    // instead of a range.
    EXPECT_NE(grid_page("t", 1, false, 0, -1, "").find("No sprites."), std::string::npos);
    EXPECT_NE(grid_page("t", 3, false, 2000, 2999, "").find("Sprites 2000-2999."), std::string::npos);
}

TEST(GridPage, ACellShowsItsSpriteScaledToItsBox) {
    // Small pictures grow by a whole factor of at most 4 while the longer side stays within 128,
    // so 64 by 31 doubles to 128 by 62. Larger ones shrink in proportion: 300 by 10 becomes 128 by
    // 10 * 128 / 300, cut to 4. For 1 by 255 the width would come to 0 and is raised to 1.
    const struct {
        const char* name;
        Picture picture;
        std::string size;  // the img's width and height attributes
    } cases[] = {
        {"a tiny sprite, four times as large", solid_picture(1, 1, 9), "width=\"4\" height=\"4\""},
        {"8x8, four times", solid_picture(8, 8, 9), "width=\"32\" height=\"32\""},
        {"a tile, twice", solid_picture(64, 31, 9), "width=\"128\" height=\"62\""},
        {"128 wide, as it is", solid_picture(128, 3, 9), "width=\"128\" height=\"3\""},
        {"a long one, drawn smaller", solid_picture(300, 10, 9), "width=\"128\" height=\"4\""},
        {"a tall thin one, never below a pixel", solid_picture(1, 255, 9), "width=\"1\" height=\"128\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = picture_sprite(c.picture, Keeping::raw, -3, 4);
        const SpriteView view = view_sprite(record.data(), record.size());
        const std::string cell = grid_cell(42, view, "00042.png", "");
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // cell begins with the text. The number in the id is padded to five digits.
        EXPECT_EQ(cell.rfind("<div class=\"cell\" id=\"s00042\">", 0), 0u) << cell;
        EXPECT_NE(cell.find("<img src=\"00042.png\" " + c.size + " loading=\"lazy\" alt=\"sprite 42\">"),
                  std::string::npos)
            << cell;
        EXPECT_NE(cell.find("42</span> raw<br>" + std::to_string(c.picture.width) + "x" +
                            std::to_string(c.picture.height) + " at -3,4<br>" + std::to_string(record.size()) +
                            " bytes"),
                  std::string::npos)
            << cell;
    }
}

TEST(GridPage, PseudoSpritesLinkTheirDataAndWhatTheFileSaysIsEscaped) {
    const Bytes pseudo = pseudo_sprite({1, 2});
    // A sprite number of six digits must widen the id rather than be cut to five. The picture name
    // is empty because a pseudo-sprite has only data to link.
    const std::string cell = grid_cell(100000, view_sprite(pseudo.data(), pseudo.size()), "", "100000.bin");
    EXPECT_NE(cell.find("id=\"s100000\""), std::string::npos);
    EXPECT_NE(cell.find("<a href=\"100000.bin\">data</a>"), std::string::npos);
    EXPECT_NE(cell.find("100000</span> pseudo<br>5 bytes"), std::string::npos);
    EXPECT_EQ(cell.find("<img"), std::string::npos);

    const Bytes bad = compressed_sprite(sprite_header(2, 1, 0, 0), literal({1}) + back_reference(1, 0), 2);
    SpriteView view = view_sprite(bad.data(), bad.size());
    // The decoder's message is replaced by markup to show that grid_cell escapes the reason
    // whatever it contains.
    view.reason = "<script>alert(1)</script>&";
    const std::string bad_cell = grid_cell(3, view, "", "");
    EXPECT_NE(bad_cell.find("cannot be drawn: &lt;script&gt;alert(1)&lt;/script&gt;&amp;"), std::string::npos);
    EXPECT_EQ(bad_cell.find("<script"), std::string::npos);
    // The title is escaped by grid_page, but the cells are inserted as they are, since they
    // consist of markup. Text inside a cell must therefore be escaped before it gets here, as
    // grid_cell does with the reason.
    const std::string page = grid_page("<b>\"x\".grf", 1, false, 0, 0, bad_cell);
    EXPECT_NE(page.find("<title>&lt;b&gt;&quot;x&quot;.grf - mendrite-show</title>"), std::string::npos);
    // Searches the whole page, so the raw name must not turn up outside the title either.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
}

}  // namespace

