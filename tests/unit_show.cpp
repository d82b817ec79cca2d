#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "pictures.h"
#include "png_read.h"
#include "show/page.h"
#include "show/palette.h"
#include "show/png.h"
#include "show/view.h"

namespace {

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

std::string jasc(unsigned count, const std::string& line_end = "\n") {
    std::string text = "JASC-PAL" + line_end + "0100" + line_end + std::to_string(count) + line_end;
    for (unsigned i = 0; i < count; ++i)
        text += std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i / 2) + line_end;
    return text;
}

std::string gimp(unsigned count, const std::string& head = "Name: test\nColumns: 16\n#\n") {
    std::string text = "GIMP Palette\n" + head;
    for (unsigned i = 0; i < count; ++i)
        text += std::to_string(i) + "\t" + std::to_string(255 - i) + "\t" + std::to_string(i / 2) + "\tcolour " +
                std::to_string(i) + "\n";
    return text;
}

std::string raw_palette() {
    std::string text;
    for (unsigned i = 0; i < 256; ++i) text += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
    return text;
}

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
        Palette palette = dos_palette();
        EXPECT_EQ(read_palette_file(s.path("bad.pal"), palette), "Bad palette file " + s.path("bad.pal") + c.message);
        expect_colour(palette, 180, dos_palette()[180]);  // left as it was
    }
    Palette palette{};
    EXPECT_EQ(read_palette_file(s.path("missing.pal"), palette),
              "Can't open " + s.path("missing.pal") + ": " + missing_file_text());
#ifndef _WIN32
    EXPECT_EQ(read_palette_file(s.dir, palette), "Bad palette file " + s.dir + ": not a regular file");
#endif
}

// The hand-drawn house through the decoder and the PNG writer, read back by libpng.
TEST(PngFiles, AHandDrawnSpriteComesBackPixelForPixel) {
    const Picture house = house_picture();
    for (const Palette* palette : {&dos_palette(), &windows_palette()}) {
        const Bytes record = picture_sprite(house, Keeping::chunk_rows, -8, -11);
        const SpriteView view = view_sprite(record.data(), record.size());
        ASSERT_EQ(view.reason, "");
        std::vector<unsigned char> png;
        ASSERT_TRUE(encode_png(view.picture, *palette, png));
        DecodedPng decoded;
        ASSERT_TRUE(read_png(png, decoded));
        EXPECT_EQ(decoded.bit_depth, 8);
        EXPECT_EQ(decoded.colour_type, 6);  // RGBA
        ASSERT_EQ(decoded.width, house.width);
        ASSERT_EQ(decoded.height, house.height);
        unsigned transparent = 0;
        for (unsigned y = 0; y < house.height; ++y)
            for (unsigned x = 0; x < house.width; ++x) {
                const unsigned index = house.at(x, y);
                const Rgb colour = (*palette)[index];
                const Rgba expected = index == 0 ? Rgba{colour.red, colour.green, colour.blue, 0}
                                                 : Rgba{colour.red, colour.green, colour.blue, 255};
                EXPECT_EQ(decoded.at(x, y), expected) << x << "," << y;
                transparent += index == 0;
            }
        EXPECT_GT(transparent, 0u);  // the picture has transparent corners to check
    }
}

TEST(PngFiles, IndexZeroIsTransparentEvenWhereItsColourIsNotBlack) {
    Palette palette = dos_palette();
    palette[0] = {10, 20, 30};
    SpritePicture picture{2, 1, {0, 255}};
    std::vector<unsigned char> png;
    ASSERT_TRUE(encode_png(picture, palette, png));
    DecodedPng decoded;
    ASSERT_TRUE(read_png(png, decoded));
    EXPECT_EQ(decoded.at(0, 0).alpha, 0);
    EXPECT_EQ(decoded.at(1, 0), (Rgba{252, 252, 252, 255}));
}

TEST(Page, EscapesWhatThePatchNames) {
    EXPECT_EQ(html_escaped("a<b>&\"c\"\x01"), "a&lt;b&gt;&amp;&quot;c&quot;?");
    const std::string section = page_section(2, "<x>", "Generated from: <x>.grf\n", "");
    EXPECT_NE(section.find("Section 2: &lt;x&gt;"), std::string::npos);
    EXPECT_EQ(section.find("<x>"), std::string::npos);
    const Bytes record = picture_sprite(solid_picture(2, 2, 9), Keeping::raw);
    const SpriteView view = view_sprite(record.data(), record.size());
    const std::string entry = page_entry(7, view, "1-a b#c/00007.png", nullptr, "");
    EXPECT_NE(entry.find("src=\"1-a%20b%23c/00007.png\""), std::string::npos);
}

}  // namespace
