/*
 * Tests the way from a PNG back to a sprite record. `map_png` turns a PNG's bytes into palette
 * indices, guided by the old sprite, and `picture_record` then makes a record from them, or leaves
 * it empty when nothing changed. Both report failure as a message and success as an empty string,
 * and both work on a scratch object that the helpers `map` and `record_of` create anew for each
 * call. The last two tests cover the listing of numbered sprite files in a folder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diff/folder.h"
#include "diff/picture.h"
#include "harness.h"
#include "pictures.h"
#include "png_write.h"
#include "sprite/palette.h"
#include "sprite/pixels.h"

namespace {

const Palette& dos() { return dos_palette(); }

// `header.size` is not set here. `info` says how the old sprite was stored, and `x` and `y` are
// the offsets a new record inherits when the PNG has none.
OldSprite old_of(const Picture& picture, unsigned info = 0x01, int x = 0, int y = 0) {
    OldSprite old;
    old.header.info = info;
    old.header.width = picture.width;
    old.header.height = picture.height;
    old.header.x_offset = x;
    old.header.y_offset = y;
    old.picture = {picture.width, picture.height, picture.pixels};
    return old;
}

struct Mapped {
    std::string error;
    MappedPicture picture;
};

// An empty `old` gives no index to prefer, so a colour that several indices share maps to the
// lowest one other than 0. `settings` only points to the palette, which must live until the call
// returns.
Mapped map(const Bytes& png, const OldSprite& old = {}, bool nearest = false, const Palette& palette = dos()) {
    PictureSettings settings;
    settings.palette = &palette;
    settings.nearest = nearest;
    PictureScratch scratch;
    Mapped out;
    out.error = map_png("00042.png", png.data(), png.size(), settings, old, scratch, out.picture);
    return out;
}

// The DOS palette's true greys, each of one index only, so that every kind of PNG holds
// them alike.
const Bytes kGreys{0, 1, 2, 3, 10, 11, 12, 13, 14, 1, 2, 3, 10, 11, 12, 0};

// A picture of the greys and colours, with transparency, 5 wide and 4 high.
const Bytes kColourful{0, 1, 2, 50, 0, 61, 62, 150, 182, 209, 9, 0, 0, 0, 108, 255, 254, 227, 110, 37};

PngOptions interlaced() {
    PngOptions options;
    options.interlaced = true;
    return options;
}

PngOptions black_transparent() {
    PngOptions options;
    // PNGs without an alpha channel can mark one colour as transparent. Black is index 0 here and
    // `kGreys` has no other black, so marking it loses no opaque pixel.
    options.transparent_colour = Rgba{0, 0, 0, 0};
    return options;
}

TEST(PictureReader, MapsEveryKindOfPngToItsIndices) {
    // An indexed PNG whose palette matches keeps its indices, even 255 and 254. RGBA carries
    // colours alone, so there 255 comes back as 15 and 254 as 227, the lowest indices with the
    // same white and black.
    const struct {
        std::string name;
        Bytes png;
        Bytes indices;
    } cases[] = {
        {"indexed in the palette", write_indexed_png(5, 4, kColourful, palette_colours(dos()), {0}), kColourful},
        {"indexed in the palette, no tRNS", write_indexed_png(5, 4, kColourful, palette_colours(dos()), {}),
         kColourful},
        {"indexed in the palette's first 16 colours at 4 bits",
         write_indexed_png(4, 4, kGreys, palette_colours(dos(), 16), {}, 4), kGreys},
        {"indexed, interlaced", write_indexed_png(5, 4, kColourful, palette_colours(dos()), {0}, 8, interlaced()),
         kColourful},
        {"RGBA", write_png(5, 4, colours_of(kColourful), PngKind::rgba),
         Bytes{0, 1, 2, 50, 0, 61, 62, 150, 182, 209, 9, 0, 0, 0, 108, 15, 227, 227, 110, 37}},
        {"RGBA, 16 bits", write_png(4, 4, colours_of(kGreys), PngKind::rgba16), kGreys},
        {"RGBA, interlaced", write_png(4, 4, colours_of(kGreys), PngKind::rgba, interlaced()), kGreys},
        {"grey and alpha", write_png(4, 4, colours_of(kGreys), PngKind::grey_alpha), kGreys},
        {"RGB with a transparent colour", write_png(4, 4, colours_of(kGreys), PngKind::rgb, black_transparent()),
         kGreys},
        {"RGB, 16 bits, with a transparent colour",
         write_png(4, 4, colours_of(kGreys), PngKind::rgb16, black_transparent()), kGreys},
        {"grey with a transparent grey", write_png(4, 4, colours_of(kGreys), PngKind::grey, black_transparent()),
         kGreys},
        {"grey, 16 bits, with a transparent grey",
         write_png(4, 4, colours_of(kGreys), PngKind::grey16, black_transparent()), kGreys},
        // Opaque black is every black index but 0: the lowest of them.
        {"RGB without transparency", write_png(4, 4, colours_of(kGreys), PngKind::rgb),
         Bytes{227, 1, 2, 3, 10, 11, 12, 13, 14, 1, 2, 3, 10, 11, 12, 227}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mapped mapped = map(c.png);
        ASSERT_EQ(mapped.error, "");
        EXPECT_EQ(mapped.picture.picture.pixels, c.indices);
        EXPECT_FALSE(mapped.picture.has_offsets);
        EXPECT_EQ(mapped.picture.nearest_pixels, 0);
    }
}

TEST(PictureReader, AnIndexedPngInAnotherPaletteIsMappedByItsColours) {
    // The Windows palette's colours, in the Windows palette's order.
    const Palette& windows = windows_palette();
    Bytes windows_indices;
    for (const unsigned char i : kColourful) {
        unsigned w = 1;  // 0 is the transparent one
        while (w < 256 && !(windows[w].red == dos()[i].red && windows[w].green == dos()[i].green &&
                            windows[w].blue == dos()[i].blue))
            ++w;
        // A colour missing from the Windows palette would leave `w` at 256, which the cast turns
        // into 0; the comparison below would then fail, since it expects a non-zero index there.
        windows_indices.push_back(static_cast<unsigned char>(i == 0 ? 0 : w));
    }
    const Mapped mapped = map(write_indexed_png(5, 4, windows_indices, palette_colours(windows), {0}));
    ASSERT_EQ(mapped.error, "");
    // Shared colours go to the lowest index but 0: 255 to 15, the black ones to 227.
    EXPECT_EQ(mapped.picture.picture.pixels,
              (Bytes{0, 1, 2, 50, 0, 61, 62, 150, 182, 209, 9, 0, 0, 0, 108, 15, 227, 227, 110, 37}));
}

TEST(PictureReader, SharedColoursKeepTheOldSpritesIndex) {
    // 50 and 67 share a yellow, 15 and 255 a white, 0 and 227 to 254 black.
    const Bytes indices{50, 67, 255, 15, 230, 227};
    // The old index at the same place is kept when its colour equals the PNG's; otherwise the
    // lowest index other than 0 is taken. So white over an old 255 stays 255, and white over an
    // old 3 becomes 15.
    const struct {
        std::string name;
        Bytes old;
        Bytes expected;
    } cases[] = {
        {"as the old sprite has them", {50, 67, 255, 15, 230, 227}, {50, 67, 255, 15, 230, 227}},
        {"the other way round", {67, 50, 15, 255, 227, 230}, {67, 50, 15, 255, 227, 230}},
        {"an old index of another colour", {1, 2, 3, 4, 5, 6}, {50, 50, 15, 15, 227, 227}},
        // Index 0 is black too: black where the old sprite had nothing stays nothing, as in a
        // picture flattened onto black.
        {"an old transparent pixel", {0, 0, 0, 0, 0, 0}, {50, 50, 15, 15, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mapped mapped = map(write_png(6, 1, colours_of(indices), PngKind::rgba), old_of({6, 1, c.old}));
        ASSERT_EQ(mapped.error, "");
        EXPECT_EQ(mapped.picture.picture.pixels, c.expected);
    }
    // Where the old sprite is smaller, the pixels beyond it take the lowest.
    const Mapped wider = map(write_png(6, 1, colours_of(indices), PngKind::rgba), old_of({2, 1, {67, 50}}));
    ASSERT_EQ(wider.error, "");
    EXPECT_EQ(wider.picture.picture.pixels, (Bytes{67, 50, 15, 15, 227, 227}));
}

TEST(PictureReader, AlphaBelowHalfIsTransparent) {
    std::vector<Rgba> pixels = colours_of({9, 9, 9, 9});
    pixels[0].alpha = 0;
    // 127 and 128 are the two sides of the limit: the first gives index 0, the second counts as
    // opaque and keeps its colour's index 9.
    pixels[1].alpha = 127;
    pixels[2].alpha = 128;
    pixels[3].alpha = 255;
    const Mapped mapped = map(write_png(4, 1, pixels, PngKind::rgba));
    ASSERT_EQ(mapped.error, "");
    EXPECT_EQ(mapped.picture.picture.pixels, (Bytes{0, 0, 9, 9}));
}

TEST(PictureReader, ColoursOutsideThePaletteAreRefusedOrTakeTheNearest) {
    std::vector<Rgba> pixels = colours_of({9, 9, 9, 9, 9, 9});
    pixels[2] = {1, 2, 3, 255};  // nearest: the black of 227, never 0
    pixels[4] = {0xFF, 0x00, 0x7F, 255};
    pixels[5] = {0, 0, 0, 100};  // transparent, whatever its colour
    const Bytes png = write_png(3, 2, pixels, PngKind::rgba);
    // Places are given as column and row: pixel 2 of this picture, 3 wide, is at 2,0, and pixel 4,
    // the second one counted, at 1,1. The count covers the whole picture, while only the first
    // place is named.
    EXPECT_EQ(map(png).error,
              "00042.png: 2 pixels have colours that are not in the palette, the first at 2,0 (#010203); "
              "--nearest maps them to the nearest\n");
    const Mapped nearest = map(png, {}, true);
    ASSERT_EQ(nearest.error, "");
    EXPECT_EQ(nearest.picture.nearest_pixels, 2);
    const Bytes& got = nearest.picture.picture.pixels;
    // #010203 is at a squared distance of 1 + 4 + 9 = 14 from black. Index 0 is black too but
    // means transparent, so an opaque pixel goes to 227.
    EXPECT_EQ(got[2], 227);
    EXPECT_EQ(got[5], 0);
    // The nearest to #ff007f by squared distance, the lowest index where several tie.
    unsigned best = 1;
    long best_distance = -1;
    for (unsigned i = 1; i < 256; ++i) {
        // The wanted green is 0 and the sign is lost in the square, so `dg` can be the palette's
        // value itself.
        const long dr = 0xFF - dos()[i].red, dg = dos()[i].green, db = 0x7F - dos()[i].blue;
        const long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    EXPECT_EQ(got[4], best);
}

TEST(PictureReader, TakesOffsetsInPixelsOnly) {
    PngOptions pixels;
    pixels.offsets = {{-31, 7}};
    const Mapped in_pixels = map(write_png(4, 4, colours_of(kGreys), PngKind::rgba, pixels));
    ASSERT_EQ(in_pixels.error, "");
    EXPECT_TRUE(in_pixels.picture.has_offsets);
    EXPECT_EQ(in_pixels.picture.x_offset, -31);
    EXPECT_EQ(in_pixels.picture.y_offset, 7);
    PngOptions micrometres = pixels;
    // The same numbers in another unit: the offsets are dropped without an error, and the caller
    // sees a PNG that has none.
    micrometres.offsets_in_micrometres = true;
    const Mapped in_micrometres = map(write_png(4, 4, colours_of(kGreys), PngKind::rgba, micrometres));
    ASSERT_EQ(in_micrometres.error, "");
    EXPECT_FALSE(in_micrometres.picture.has_offsets);
}

TEST(PictureReader, SaysWhyAPngCannotBeRead) {
    const Bytes good = write_png(4, 4, colours_of(kGreys), PngKind::rgba);
    Bytes bad_crc = good;
    // 8 signature bytes, then a length, a type and 13 bytes of IHDR data: 8 + 4 + 4 + 13 = 29.
    bad_crc[29] ^= 1;  // the IHDR chunk's CRC
    Bytes bad_data = good;
    // IEND's 12 bytes and the CRC of the chunk before it take the last 16, so 20 from the end lies
    // in that chunk's data.
    bad_data[good.size() - 20] ^= 0x55;  // inside the compressed pixels
    const struct {
        std::string name;
        Bytes png;
        std::string error;
    } cases[] = {
        {"no PNG at all", bytes_of("GIF89a, not a PNG"), "Can't read 00042.png: Not a PNG file\n"},
        {"empty", {}, "Can't read 00042.png: Read Error\n"},
        {"cut in its header", Bytes(good.begin(), good.begin() + 20), "Can't read 00042.png: Read Error\n"},
        {"cut in its pixels", Bytes(good.begin(), good.end() - 30), "Can't read 00042.png: Read Error\n"},
        {"a bad CRC", bad_crc, "Can't read 00042.png: IHDR: CRC error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mapped mapped = map(c.png);
        EXPECT_EQ(mapped.error, c.error);
        EXPECT_TRUE(mapped.picture.picture.pixels.empty());
    }
    // A long path is named whole.
    PictureSettings settings;
    settings.palette = &dos_palette();
    PictureScratch scratch;
    MappedPicture mapped;
    const std::string deep = std::string(3000, 'd') + "/00042.png";
    const Bytes not_png = bytes_of("not a PNG");
    EXPECT_EQ(map_png(deep, not_png.data(), not_png.size(), settings, {}, scratch, mapped),
              "Can't read " + deep + ": Not a PNG file\n");
    // Damaged pixel data is refused in libpng's words, whatever they are.
    EXPECT_EQ(map(bad_data).error.rfind("Can't read 00042.png: ", 0), 0u);
}

// A PNG of its header alone, with the chunks' CRCs right: enough for what is refused
// before the pixels are read.
Bytes png_header_only(uint32_t width, uint32_t height) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&png](const char* type, const Bytes& data) {
        // The CRC covers the type and the data but not the length, so these two are joined first.
        // Length and CRC are written high byte first, as PNG asks.
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (const uint32_t value : {static_cast<uint32_t>(data.size())})
            for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(value >> shift));
        png.insert(png.end(), body.begin(), body.end());
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(crc >> shift));
    };
    Bytes ihdr;
    for (const uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<unsigned char>(value >> shift));
    // After width and height come the bit depth, the colour type and three zeros for compression,
    // filter and interlacing. Four samples of 16 bits make 8 bytes a pixel, which is how a row of
    // 0x7FFFFFFF pixels gets so large.
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});  // 16-bit RGBA
    chunk("IHDR", ihdr);
    chunk("IDAT", {});
    chunk("IEND", {});
    return png;
}

TEST(PictureReader, RefusesSizesNoRecordHoldsBeforeReadingThePixels) {
    // Row buffers for this width would take libpng 16 GiB.
    OldSprite rows;
    // Stored row by row, a picture is not refused for its pixel count alone, so these two must
    // fail on their width and height.
    rows.header.info = 0x09;
    EXPECT_EQ(map(png_header_only(0x7FFFFFFF, 1), rows).error,
              "00042.png: a sprite of 2147483647x1 pixels does not fit in a record\n");
    EXPECT_EQ(map(png_header_only(1, 0x7FFFFFFF), rows).error,
              "00042.png: a sprite of 1x2147483647 pixels does not fit in a record\n");

    // Plain pixels have room for 65535 - 8 = 65527, so 9361x7 passes and 8191x8 does not. The
    // 200000 pixels of the last case are transparent: each of its 100 rows takes a 2-byte offset
    // and a 2-byte empty run, 400 bytes in all.
    const struct {
        std::string name;
        unsigned width;
        unsigned height;
        unsigned info;
        std::string error;
    } cases[] = {
        {"256 rows", 1, 256, 0x01, "00042.png: a sprite of 1x256 pixels does not fit in a record\n"},
        {"65536 columns, row by row", 65536, 1, 0x09,
         "00042.png: a sprite of 65536x1 pixels does not fit in a record\n"},
        {"65528 pixels", 8191, 8, 0x01, "00042.png: a sprite of 8191x8 pixels does not fit in a record\n"},
        {"65528 pixels, raw", 8191, 8, 0x03, "00042.png: a sprite of 8191x8 pixels does not fit in a record\n"},
        {"65527 pixels", 9361, 7, 0x01, ""},
        {"many pixels, row by row", 2000, 100, 0x09, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t area = size_t{c.width} * c.height;
        // With every pixel transparent, no colour can be missing from the palette, and the size
        // alone decides.
        const Bytes png = write_png(c.width, c.height, std::vector<Rgba>(area, Rgba{0, 0, 0, 0}), PngKind::rgba);
        OldSprite old;
        old.header.info = c.info;
        const Mapped mapped = map(png, old);
        EXPECT_EQ(mapped.error, c.error);
    }
}

// An empty `error` with an empty `record` means that the picture equals the old sprite.
struct Made {
    std::string error;
    Bytes record;
};

Made record_of(const Bytes& png, const OldSprite& old) {
    PictureSettings settings;
    settings.palette = &dos_palette();
    PictureScratch scratch;
    MappedPicture mapped;
    Made out;
    // The scratch object and the mapped picture pass from the first call to the second, which runs
    // only when the first gave no error.
    out.error = map_png("00042.png", png.data(), png.size(), settings, old, scratch, mapped);
    if (out.error.empty()) out.error = picture_record("00042.png", mapped, old, scratch, out.record);
    return out;
}

TEST(PictureRecord, AnUnchangedPictureMakesNoRecordAndAnEditOne) {
    const Picture house = house_picture();
    for (const unsigned info : {0x01u, 0x03u, 0x09u, 0x0Bu}) {
        SCOPED_TRACE(info);
        const OldSprite old = old_of(house, info, -8, -11);
        // Going through colours loses the index wherever several share one, but the mapping takes
        // the old sprite's index where the colours agree. Without that an unedited picture could
        // come back with other indices and count as changed.
        const auto pixels = colours_of(house.pixels);
        PngOptions same_offsets;
        same_offsets.offsets = {{-8, -11}};
        PngOptions other_offsets;
        other_offsets.offsets = {{3, -11}};
        Bytes edited = house.pixels;
        edited[20] = 150;
        // A PNG without offsets keeps the old ones, so the edit of one pixel still has -8. New
        // offsets alone are a change, even with the pixels as before. `indices` and `x` are not
        // read for the unchanged cases.
        const struct {
            std::string name;
            Bytes png;
            bool changed;
            Bytes indices;
            int x;
        } cases[] = {
            {"unedited, without offsets", write_png(house.width, house.height, pixels, PngKind::rgba), false, {}, 0},
            {"unedited, with its offsets",
             write_png(house.width, house.height, pixels, PngKind::rgba16, same_offsets),
             false,
             {},
             0},
            {"new offsets", write_png(house.width, house.height, pixels, PngKind::rgba, other_offsets), true,
             house.pixels, 3},
            {"one pixel", write_png(house.width, house.height, colours_of(edited), PngKind::rgba), true, edited, -8},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Made made = record_of(c.png, old);
            ASSERT_EQ(made.error, "");
            if (!c.changed) {
                EXPECT_TRUE(made.record.empty());
                continue;
            }
            SpriteHeader header;
            ASSERT_TRUE(read_sprite_header(made.record.data(), made.record.size(), header));
            EXPECT_EQ(header.info, info);
            EXPECT_EQ(header.x_offset, c.x);
            EXPECT_EQ(header.y_offset, -11);
            SpritePicture back;
            EXPECT_EQ(decode_sprite(made.record.data(), made.record.size(), back), "");
            EXPECT_EQ(back.pixels, c.indices);
        }
    }
}

TEST(PictureRecord, SaysWhyARecordCannotBeMade) {
    // The old sprite is a single transparent row of 300. A pixel at column 280 is no problem in
    // plain storage, so the offsets case, with info 0x01, fails on its offsets alone.
    const Picture wide{300, 1, Bytes(300, 0)};
    Picture far = wide;
    far.pixels[280] = 9;
    PngOptions offsets;
    offsets.offsets = {{40000, 0}};
    // A row of 260 equal pixels needs runs of 127, 127 and 6: 260 + 6 bytes and a 2-byte offset
    // make 268, and 255 such rows 68340, more than a record holds.
    const struct {
        std::string name;
        Bytes png;
        unsigned info;
        std::string error;
    } cases[] = {
        {"a run past column 255", write_png(300, 1, colours_of(far.pixels), PngKind::rgba), 0x09,
         "00042.png: a sprite stored row by row cannot start a run at column 280\n"},
        {"rows that take more than a record", write_png(260, 255, colours_of(Bytes(260 * 255, 9)), PngKind::rgb), 0x09,
         "00042.png: a sprite of 260x255 pixels does not fit in a record\n"},
        {"offsets past 16 bits", write_png(300, 1, colours_of(far.pixels), PngKind::rgba, offsets), 0x01,
         "00042.png: its offsets 40000,0 do not fit in a sprite, which holds -32768 to 32767\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = record_of(c.png, old_of(wide, c.info));
        EXPECT_EQ(made.error, c.error);
        EXPECT_TRUE(made.record.empty());
    }
}

}  // namespace

namespace {

TEST(SpriteFolder, TakesFiveDigitNamesOfPicturesAndDataOnly) {
    Scratch s;
    for (const char* name : {"00042.png", "00007.PNG", "00003.bin", "12345.Bin", "00042-old.png", "index.html",
                             "index-2.html", "1234.png", "123456.png", "x0042.png", "00042.png.txt", "00009.gif"})
        s.write(name, {1});
    std::vector<SpriteFile> files;
    ASSERT_EQ(list_sprite_files(s.dir, files), "");
    std::vector<std::string> listed;
    for (const SpriteFile& f : files)
        listed.push_back(std::to_string(f.number) + (f.picture ? " picture " : " data ") + f.path);
    // The list must come back by number, although the files were written in another order. The
    // extension's case does not matter: `.PNG` is a picture and `.Bin` is data, and each path
    // keeps the spelling it was written with.
    EXPECT_EQ(listed,
              (std::vector<std::string>{"3 data " + s.path("00003.bin"), "7 picture " + s.path("00007.PNG"),
                                        "42 picture " + s.path("00042.png"), "12345 data " + s.path("12345.Bin")}));
    // A slash at the end of the folder must not be doubled in the paths.
    ASSERT_EQ(list_sprite_files(s.dir + "/", files), "");
    EXPECT_EQ(files.front().path, s.path("00003.bin"));
}

TEST(SpriteFolder, RefusesAFolderWithoutSpritesAndTwoFilesForOne) {
    Scratch s;
    std::vector<SpriteFile> files;
    EXPECT_EQ(list_sprite_files(s.dir, files), s.dir + " holds no sprite pictures\n");
    s.write("index.html", {1});
    EXPECT_EQ(list_sprite_files(s.dir, files), s.dir + " holds no sprite pictures\n");
    // Number 5 now exists both as a picture and as data, which is refused. The message names the
    // `.bin` first although the `.png` was written before it.
    s.write("00005.png", {1});
    s.write("00005.bin", {1});
    EXPECT_EQ(list_sprite_files(s.dir, files),
              s.path("00005.bin") + ": sprite 5 has a second file, " + s.path("00005.png") + "\n");
}

}  // namespace
