// mendrite-diff with a folder of edited pictures as NEW, run end to end on GRF files of
// every kind of sprite, with pictures saved as paint programs save them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "model.h"
#include "pictures.h"
#include "png_write.h"
#include "sprite/palette.h"
#include "sprite/pixels.h"

namespace {

// Runs mendrite-diff in the scratch folder and returns its status and output. The executable has
// to be named, because run_tool without options starts another program, the one the edit test uses
// to apply a patch.
RunResult diff(const Scratch& s, const std::vector<std::string>& args) {
    RunOptions options;
    options.executable = MENDRITE_DIFF_EXE;
    return run_tool(s, args, options);
}

// A file of the folder as the programs name it.
std::string in_tiles(const std::string& name) {
#ifdef _WIN32
    // Used only for the names expected in the programs' messages and for output paths, which must
    // match the output to the byte. Files are written into the scratch folder with a forward slash
    // on both platforms, so the separator matters only where text is compared.
    return "tiles\\" + name;
#else
    return "tiles/" + name;
#endif
}

// The offsets go into the PNG itself. A picture written with default options instead carries none,
// and the test table relies on that difference: the sprite then keeps the offsets it had in OLD.
PngOptions at(int x, int y) {
    PngOptions options;
    options.offsets = {{x, y}};
    return options;
}

// An indexed PNG in the DOS palette with index 0 transparent and the offsets given: the
// picture as mendrite-show writes it.
Bytes shown(const Picture& picture, int x, int y) {
    return write_indexed_png(picture.width, picture.height, picture.pixels, palette_colours(dos_palette()), {0}, 8,
                             at(x, y));
}

// True greys of the DOS palette, of one index each, so that a grey PNG holds them.
Picture grey_picture() {
    // Eight pixels wide and four high, with a dot for index 0 and each character of the second
    // argument mapped to the index at the same place in the third: A stands for 10, E for 14. The
    // indices must stay true greys, since the table of edits saves this picture as a grey PNG,
    // which would lose a hue.
    return picture_from_art({"..1223..", ".123ABC.", "123ABCDE", ".DDCCBA."}, "123ABCDE",
                            {1, 2, 3, 10, 11, 12, 13, 14});
}

// One sprite of the test file. Whether data is empty decides the kind in both records_of and
// write_tiles, so a pseudo-sprite needs at least one byte here; with none it would be handled as a
// picture of no pixels.
struct Sprite {
    Picture picture;  // empty for a pseudo-sprite
    Bytes data;       // a pseudo-sprite's
    Keeping keeping = Keeping::chunks;
    int x = 0;
    int y = 0;
};

// The position in this list is the sprite's number, and the tests below rely on it: 0 and 5 are
// pseudo-sprites, 1 and 3 the house, 2 and 4 the tree stored by rows, 6 the grey picture.
// Inserting or reordering entries shifts the numbers in edits(), in the refusal cases and in the
// messages that speak of sprite 7 as the first number past the end.
std::vector<Sprite> sprites() {
    return {
        {{}, {1, 2, 3}},
        {house_picture(), {}, Keeping::chunks, -8, -11},
        {tree_picture(), {}, Keeping::chunk_rows, 3, -20},
        {house_picture(), {}, Keeping::raw, 0, 0},
        {tree_picture(), {}, Keeping::raw_rows, -1, 1},
        {{}, {4, 5, 6, 7}},
        {grey_picture(), {}, Keeping::chunks, 2, 2},
    };
}

// Encodes the sprites in order, so that element i is the record of sprite i. The edit test indexes
// this list by sprite number to find the old record and to build the file expected after patching.
std::vector<Bytes> records_of(const std::vector<Sprite>& sprites) {
    std::vector<Bytes> records;
    for (const Sprite& s : sprites)
        records.push_back(s.data.empty() ? picture_sprite(s.picture, s.keeping, s.x, s.y) : pseudo_sprite(s.data));
    return records;
}

// Pads to five digits, so 3 with png gives 00003.png. The number must not exceed five digits: 5 -
// digits.size() is unsigned and would wrap to a huge count instead of going negative.
std::string number_name(size_t number, const std::string& extension) {
    std::string digits = std::to_string(number);
    return std::string(5 - digits.size(), '0') + digits + "." + extension;
}

// tiles.grf and the folder tiles of every sprite as mendrite-show -o writes it.
void write_tiles(const Scratch& s) {
    // The GRF and the folder come from the same list, so they agree sprite for sprite until a test
    // changes a file. The tests build on that: whatever the patch then lists must come from their
    // own change.
    const std::vector<Sprite> all = sprites();
    s.write("tiles.grf", grf_file(records_of(all)));
    std::filesystem::create_directories(native_path(s.path("tiles")));
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].data.empty())
            s.write("tiles/" + number_name(i, "png"), shown(all[i].picture, all[i].x, all[i].y));
        else
            s.write("tiles/" + number_name(i, "bin"), all[i].data);
    }
    s.write("tiles/00001-old.png", {1, 2, 3});  // names of no sprite are ignored
    s.write("tiles/index.html", bytes_of("<html>"));
}

// The entries of a patch's one section.
std::vector<Entry> entries_of(const Bytes& patch) {
    // An entry-less section with the same name has the length of everything before the first
    // entry, so the header layout need not be repeated here. The name must be tiles, as in the
    // GRF's file name, or the offset would be wrong for a name of another length.
    const size_t header = spt_section(name_field("tiles"), {}).size();
    std::vector<Entry> entries;
    // Each entry is a two-byte sprite number followed by a record, and the end of one record is
    // the start of the next entry. A tail of four bytes or fewer is not read as an entry.
    for (size_t at = header; at + 4 < patch.size();) {
        // The number is stored low byte first: bytes 44 and 1 give 44 + 256 = 300. The shift binds
        // tighter than the or, so no parentheses are needed.
        const unsigned number = patch.at(at) | patch.at(at + 1) << 8;
        const long end = model_record_end(patch, at + 2);
        // A result of zero or less means no record could be measured. Going on would move the
        // position backwards or build a vector from a reversed range, so the exception fails the
        // test instead.
        if (end <= 0) throw std::runtime_error("a malformed entry");
        entries.push_back({number, Bytes(patch.begin() + static_cast<long>(at + 2), patch.begin() + end)});
        at = static_cast<size_t>(end);
    }
    return entries;
}

TEST(DiffPictures, UneditedPicturesMakeThePatchOfTheSameSprites) {
    Scratch s;
    write_tiles(s);
    const RunResult r = diff(s, {"tiles.grf", "tiles"});
    EXPECT_EQ(r.out,
              "tiles.grf and tiles hold the same sprites: their section lists none.\n"
              "Generated from: tiles.grf\nSprites in file: No sprites.\nWrote tiles.spt\n");
    EXPECT_EQ(r.status, 0);
    // A patch with no entries is still written, with its one empty section, and is compared whole.
    EXPECT_EQ(s.read("tiles.spt"), patch_for({}, "tiles"));
    // The folder of a GRF pair's neighbour: pairs of both kinds in one patch.
    s.write("trees.grf", grf_file(sample_records(4)));
    // tiles.spt is still there from the run above, hence -f. The patch takes its name from the
    // first pair, and the trailing slash of the folder is repeated in the message as it was typed.
    const RunResult two = diff(s, {"-f", "tiles.grf", "tiles/", "trees.grf", "trees.grf"});
    EXPECT_EQ(two.out,
              "tiles.grf and tiles/ hold the same sprites: their section lists none.\n"
              "trees.grf and trees.grf hold the same sprites: their section lists none.\n"
              "Generated from: tiles.grf\nSprites in file: No sprites.\n"
              "Generated from: trees.grf\nSprites in file: No sprites.\nWrote tiles.spt\n");
    EXPECT_EQ(two.status, 0);
}

// One change to the folder together with what the patch must then hold. A width of 0 marks a
// pseudo-sprite: it selects the bin extension and a comparison of whole records instead of drawn
// pixels.
struct Edit {
    std::string name;
    unsigned number;
    std::function<Bytes()> file;  // what the edited file holds
    Bytes indices;                // what the new record draws (a pseudo-sprite: its data)
    unsigned width = 0;
    int x = 0;
    int y = 0;
};

// The edits start from the same pictures as sprites(), and each names the sprite number it
// replaces. The lambdas capture by value because they run after this function has returned;
// captured by reference, the local pictures would be gone by then.
std::vector<Edit> edits() {
    const std::vector<Sprite> all = sprites();
    const Picture house = house_picture();
    Picture one_pixel = house;
    // Row 5, column 4 of a picture 16 wide, which is element 84.
    one_pixel.pixels[5 * 16 + 4] = 150;
    const Picture red_roof = house_picture_red_roof();
    const Picture tree = tree_picture();
    // The tree without its last column, 15 pixels wide instead of 16, copied row by row because
    // dropping a column shifts the start of each later row.
    Picture narrower{tree.width - 1, tree.height, {}};
    for (unsigned y = 0; y < tree.height; ++y)
        for (unsigned x = 0; x + 1 < tree.width; ++x) narrower.pixels.push_back(tree.at(x, y));
    Picture grey = grey_picture();
    // Row 1, column 1 of the picture 8 wide, where the art has index 1. The new index 14 is
    // another of the picture's greys, so the edited picture can still be saved as grey.
    grey.pixels[9] = 14;
    // Index 0 stands for a background the RGB picture keys as transparent.
    PngOptions keyed = at(-8, -11);
    keyed.transparent_colour = Rgba{255, 0, 255, 0};
    // An RGB PNG has no alpha per pixel, so the pixels with alpha 0 are painted in the key colour,
    // and the key alone tells the reader that they are transparent.
    std::vector<Rgba> keyed_pixels = colours_of(one_pixel.pixels);
    for (Rgba& p : keyed_pixels)
        if (p.alpha == 0) p = {255, 0, 255, 255};
    const Palette& windows = windows_palette();
    // The edited house in the Windows palette's order: each index moved to a Windows index
    // of its colour.
    Bytes windows_indices;
    // Index 0 stays 0, and for other pixels the search starts at 1, so that a drawn pixel never
    // lands on the transparent index even if its colour equals that entry's. The search has no
    // upper bound: each colour used in the house must exist in the Windows palette.
    for (const unsigned char i : one_pixel.pixels) {
        unsigned w = i == 0 ? 0 : 1;
        while (i != 0 && !(windows[w].red == dos_palette()[i].red && windows[w].green == dos_palette()[i].green &&
                           windows[w].blue == dos_palette()[i].blue))
            ++w;
        windows_indices.push_back(static_cast<unsigned char>(w));
    }
    // Offsets are left unset on purpose. The case that uses this replaces sprite 2, whose old
    // offsets are 3 and -20, so offsets that fell back to 0,0 would show. The RGBA cases on sprite
    // 3 could not show it, as its offsets are 0,0 anyway.
    PngOptions interlaced;
    interlaced.interlaced = true;
    Picture tree_edit = tree;
    // Row 3, column 7.
    tree_edit.pixels[3 * tree.width + 7] = 150;
    return {
        {"one pixel", 1, [=] { return shown(one_pixel, -8, -11); }, one_pixel.pixels, 16, -8, -11},
        {"a recolour, saved as RGBA", 3, [=] { return write_png(16, 12, colours_of(red_roof.pixels), PngKind::rgba); },
         red_roof.pixels, 16, 0, 0},
        {"a new size", 2, [=] { return shown(narrower, 3, -20); }, narrower.pixels, 15, 3, -20},
        {"offsets only", 4, [=] { return shown(tree, 5, 6); }, tree.pixels, 16, 5, 6},
        {"one pixel, interlaced, without oFFs: the old offsets stand", 2,
         [=] { return write_png(16, tree.height, colours_of(tree_edit.pixels), PngKind::rgba, interlaced); },
         tree_edit.pixels, 16, 3, -20},
        {"saved as RGB", 1, [=] { return write_png(16, 12, keyed_pixels, PngKind::rgb, keyed); }, one_pixel.pixels, 16,
         -8, -11},
        {"saved as grey", 6, [=] { return write_png(8, 4, colours_of(grey.pixels), PngKind::grey_alpha, at(2, 2)); },
         grey.pixels, 8, 2, 2},
        {"saved as 16-bit RGBA", 3, [=] { return write_png(16, 12, colours_of(one_pixel.pixels), PngKind::rgba16); },
         one_pixel.pixels, 16, 0, 0},
        {"indexed with another palette", 1,
         [=] { return write_indexed_png(16, 12, windows_indices, palette_colours(windows), {0}, 8, at(-8, -11)); },
         one_pixel.pixels, 16, -8, -11},
        {"a pseudo-sprite's data",
         5,
         [] {
             return Bytes{4, 5, 6, 7, 8};
         },
         {4, 5, 6, 7, 8}},
    };
}

TEST(DiffPictures, EachEditMakesOneEntryThatDrawsThePicture) {
    const std::vector<Sprite> all = sprites();
    const std::vector<Bytes> records = records_of(all);
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        // A new folder for each edit. In a shared one the earlier edits would still be there, and
        // the patch would list several sprites instead of one.
        Scratch s;
        write_tiles(s);
        // Replaces the file write_tiles made under the same name, so the sprite still has just one
        // file in the folder.
        s.write("tiles/" + number_name(edit.number, edit.width ? "png" : "bin"), edit.file());
        const RunResult r = diff(s, {"-o", "fix.spt", "tiles.grf", "tiles"});
        EXPECT_EQ(r.out,
                  "Generated from: tiles.grf\nSprites in file: " + std::to_string(edit.number) + "\nWrote fix.spt\n");
        EXPECT_EQ(r.status, 0);
        const std::vector<Entry> entries = entries_of(s.read("fix.spt"));
        // Guards the indexing below. On failure it leaves the whole test, so the remaining edits
        // are not run.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].number, edit.number);
        const Bytes& record = entries[0].record;
        if (!edit.width) {
            // A pseudo-sprite has nothing to draw, so its record is compared byte for byte with a
            // freshly built one.
            EXPECT_EQ(record, pseudo_sprite(edit.indices));
            continue;
        }
        SpriteHeader header;
        SpriteHeader old;
        const Bytes& old_record = records[edit.number];
        ASSERT_TRUE(read_sprite_header(record.data(), record.size(), header));
        ASSERT_TRUE(read_sprite_header(old_record.data(), old_record.size(), old));
        EXPECT_EQ(header.info, old.info) << "the old sprite's keeping";
        EXPECT_EQ(header.x_offset, edit.x);
        EXPECT_EQ(header.y_offset, edit.y);
        SpritePicture drawn;
        // decode_sprite returns its error as text, and an empty string means success. Pixels are
        // compared rather than record bytes, so the test does not depend on how the encoder splits
        // or compresses them.
        EXPECT_EQ(decode_sprite(record.data(), record.size(), drawn), "");
        EXPECT_EQ(drawn.width, edit.width);
        EXPECT_EQ(drawn.pixels, edit.indices);

        // Applied, the patch changes that sprite alone.
        const RunResult applied = run_tool(s, {"-y", "fix.spt", "tiles.grf"});
        // The program that applies the patch is expected to end with 1 here, not with 0 as
        // mendrite-diff does after writing one.
        EXPECT_EQ(applied.status, 1) << applied.out;
        std::vector<Bytes> expected = records;
        // Only the one record is exchanged, so the comparison of the whole file also covers the
        // sprites the patch must leave alone.
        expected[edit.number] = record;
        EXPECT_EQ(s.read("tiles.grf"), grf_file(expected));
    }
}

TEST(DiffPictures, ColoursOutsideThePaletteTakeTheNearestOnRequest) {
    Scratch s;
    write_tiles(s);
    std::vector<Rgba> pixels = colours_of(house_picture().pixels);
    // Column 3, row 5, which the message names as 3,5 with the colour in hexadecimal. The second
    // pixel one row down makes the count 2 and shows that the first in row order is the one
    // reported.
    pixels[16 * 5 + 3] = {1, 2, 3, 255};
    pixels[16 * 6 + 3] = {2, 2, 2, 255};
    s.write("tiles/00001.png", write_png(16, 12, pixels, PngKind::rgba, at(-8, -11)));
    const std::string refused = in_tiles("00001.png") +
                                ": 2 pixels have colours that are not in the palette, the first at 3,5 (#010203); "
                                "--nearest maps them to the nearest\n";
    const RunResult r = diff(s, {"tiles.grf", "tiles"});
    EXPECT_EQ(r.out, refused);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(s.exists("tiles.spt"));

    // The refused run left no tiles.spt, so this one can write it without -f.
    const RunResult nearest = diff(s, {"--nearest", "tiles.grf", "tiles"});
    EXPECT_EQ(nearest.out, in_tiles("00001.png") +
                               ": 2 pixels mapped to their nearest palette colours\n"
                               "Generated from: tiles.grf\nSprites in file: 1\nWrote tiles.spt\n");
    EXPECT_EQ(nearest.status, 0);
    const std::vector<Entry> entries = entries_of(s.read("tiles.spt"));
    ASSERT_EQ(entries.size(), 1u);
    SpritePicture drawn;
    ASSERT_EQ(decode_sprite(entries[0].record.data(), entries[0].record.size(), drawn), "");
    // Starts from the unedited house, so the comparison also shows that pixels whose colours are
    // in the palette keep their indices.
    Bytes expected = house_picture().pixels;
    expected[16 * 5 + 3] = 227;  // black's lowest index but 0
    expected[16 * 6 + 3] = 227;
    EXPECT_EQ(drawn.pixels, expected);
}

TEST(DiffPictures, ThePaletteNamedMapsThePictures) {
    Scratch s;
    write_tiles(s);
    // The unedited house in the Windows palette's colours of its DOS indices: read with
    // -p windows, it is the same sprite.
    const Palette& windows = windows_palette();
    const Picture house = house_picture();
    s.write("tiles/00001.png", write_png(16, 12, colours_of(house.pixels, windows), PngKind::rgba, at(-8, -11)));
    const RunResult r = diff(s, {"-p", "windows", "-o", "fix.spt", "tiles.grf", "tiles"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Zero entries is asked of the whole folder: the other pictures still carry the DOS palette
    // and must come out unchanged as well.
    EXPECT_EQ(entries_of(s.read("fix.spt")).size(), 0u) << r.out;
}

TEST(DiffPictures, APictureThatCannotBeASpriteIsRefusedAndNothingWritten) {
    const Picture tree = tree_picture();
    // One row whose only drawn pixel is at column 280, so its single run must start past column
    // 255. It is given to sprite 2, which is stored by rows; the new picture is encoded in the old
    // sprite's keeping.
    Picture far{300, 1, Bytes(300, 0)};
    far.pixels[280] = 9;
    // Each case changes a good folder in one respect and gives the exact message. Where a file of
    // the other kind is added, the old file of that number is removed, leaving one file per
    // number. The two size cases are kept apart: 1x256 has few pixels but too great a height,
    // while 8191x8 is low but has 65528 pixels.
    const struct {
        std::string name;
        std::vector<std::pair<std::string, Bytes>> files;  // written into tiles
        std::vector<std::string> removed;
        std::string out;
    } cases[] = {
        {"a number past the last sprite",
         {{"00007.png", shown(tree, 0, 0)}},
         {},
         in_tiles("00007.png") + ": tiles.grf has no sprite 7.\n"},
        {"a picture for a pseudo-sprite",
         {{"00000.png", shown(tree, 0, 0)}},
         {"00000.bin"},
         in_tiles("00000.png") + ": sprite 0 is a pseudo-sprite, not a picture\n"},
        {"data for a picture",
         {{"00001.bin", {1, 2}}},
         {"00001.png"},
         in_tiles("00001.bin") + ": sprite 1 is a picture, not a pseudo-sprite\n"},
        {"over 255 pixels high",
         {{"00001.png", shown(Picture{1, 256, Bytes(256, 9)}, 0, 0)}},
         {},
         in_tiles("00001.png") + ": a sprite of 1x256 pixels does not fit in a record\n"},
        {"more pixels than the size field counts",
         {{"00003.png", shown(Picture{8191, 8, Bytes(65528, 9)}, 0, 0)}},
         {},
         in_tiles("00003.png") + ": a sprite of 8191x8 pixels does not fit in a record\n"},
        {"a run past column 255 of a sprite stored row by row",
         {{"00002.png", shown(far, 0, 0)}},
         {},
         in_tiles("00002.png") + ": a sprite stored row by row cannot start a run at column 280\n"},
        {"a PNG libpng refuses",
         {{"00001.png", bytes_of("not a PNG")}},
         {},
         "Can't read " + in_tiles("00001.png") + ": Not a PNG file\n"},
        {"an empty pseudo-sprite",
         {{"00005.bin", {}}},
         {},
         in_tiles("00005.bin") + ": a pseudo-sprite holds 1 to 65535 bytes of data\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        write_tiles(s);
        // Files are added before the removals; a name in both lists would end up missing.
        for (const auto& [name, data] : c.files) s.write("tiles/" + name, data);
        for (const auto& name : c.removed) std::filesystem::remove(native_path(s.path("tiles/" + name)));
        const RunResult r = diff(s, {"tiles.grf", "tiles"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        // The listing shows the scratch folder's top level, where a patch would have appeared
        // beside tiles.grf.
        EXPECT_EQ(s.list(), (std::vector<std::string>{"tiles", "tiles.grf"})) << "nothing written";
    }
}

TEST(DiffPictures, APictureOfTheFolderIsNeverReplacedByThePatch) {
    Scratch s;
    write_tiles(s);
    const Bytes picture = s.read("tiles/00001.png");
    // The same file under two spellings. The second passes through a parent folder, so comparing
    // the names as text would not recognise it as an input. With -f given, the refusal cannot be
    // the ordinary one for a file that already exists.
    for (const std::string& output : {in_tiles("00001.png"), std::string("tiles/../tiles/00001.png")}) {
        SCOPED_TRACE(output);
        const RunResult r = diff(s, {"-f", "-o", output, "tiles.grf", "tiles"});
        EXPECT_EQ(r.out, "Refusing to overwrite " + output + ": it is one of the inputs\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.read("tiles/00001.png"), picture);
    }
}

TEST(DiffPictures, AFolderWithoutSpritePicturesIsRefused) {
    Scratch s;
    write_tiles(s);
    std::filesystem::create_directories(native_path(s.path("empty")));
    RunResult r = diff(s, {"tiles.grf", "empty"});
    EXPECT_EQ(r.out, "empty holds no sprite pictures\n");
    EXPECT_EQ(r.status, 2);
    // The same folder is tried again with files in it. 00001-old.png is a proper picture, so only
    // its name can keep it from counting as a sprite's.
    s.write("empty/index.html", bytes_of("<html>"));
    s.write("empty/00001-old.png", shown(house_picture(), 0, 0));
    r = diff(s, {"tiles.grf", "empty"});
    EXPECT_EQ(r.out, "empty holds no sprite pictures\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"empty", "tiles", "tiles.grf"}));
}

}  // namespace

namespace {

// OLD is walked to its end whatever the folder holds, as the files of a GRF pair are.
TEST(DiffPictures, AMalformedRecordOfOldPastThePicturesIsRefused) {
    Scratch s;
    write_tiles(s);
    std::vector<Bytes> records = records_of(sprites());
    // The folder has files for sprites 0 to 6, so the appended record is number 7, which no file
    // refers to. Only a walk of the whole of OLD can come upon it.
    records.push_back(compressed_sprite_with_size(10, Bytes(7, 1), literal({1, 2, 3})));
    s.write("tiles.grf", grf_file(records));
    const RunResult r = diff(s, {"tiles.grf", "tiles"});
    const std::string end = "The error is in tiles.grf, sprite 7. No patch was written.\n";
    // Without this check, a shorter output would make the subtraction below wrap and substr throw,
    // hiding what the program actually printed.
    ASSERT_GE(r.out.size(), end.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"tiles", "tiles.grf"}));
}

}  // namespace

namespace {

RunResult show(const Scratch& s, const std::vector<std::string>& args) {
    RunOptions options;
    options.executable = MENDRITE_SHOW_EXE;
    return run_tool(s, args, options);
}

// EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
// that returns one. If decoding fails, the caller still gets a picture and goes on to its own
// comparison.
SpritePicture drawn_entry(const Entry& entry) {
    SpritePicture picture;
    EXPECT_EQ(decode_sprite(entry.record.data(), entry.record.size(), picture), "");
    return picture;
}

// Round the loop with the programs themselves: every sprite out as a picture, one edited
// as a paint program in indexed mode saves it, the patch made and looked at.
TEST(DiffPictures, TheLoopThroughMendriteShow) {
    // Unlike the tests above, the folder is not made by write_tiles but by mendrite-show, so the
    // two programs must agree on file names, palette and offsets. The steps depend on each other:
    // each run reads what an earlier one wrote.
    Scratch s;
    s.write("tiles.grf", grf_file(records_of(sprites())));
    ASSERT_EQ(show(s, {"-o", "tiles", "tiles.grf"}).status, 0);
    const RunResult same = diff(s, {"-o", "none.spt", "tiles.grf", "tiles"});
    EXPECT_EQ(same.out,
              "tiles.grf and tiles hold the same sprites: their section lists none.\n"
              "Generated from: tiles.grf\nSprites in file: No sprites.\nWrote none.spt\n");
    EXPECT_EQ(same.status, 0);

    Picture edited = house_picture();
    // Row 7, column 5. The offsets written with the picture are the old ones, so the pixel is the
    // only difference.
    edited.pixels[16 * 7 + 5] = 180;
    s.write("tiles/00001.png", shown(edited, -8, -11));
    const RunResult made = diff(s, {"-o", "fix.spt", "tiles.grf", "tiles"});
    EXPECT_EQ(made.out, "Generated from: tiles.grf\nSprites in file: 1\nWrote fix.spt\n");
    const std::vector<Entry> entries = entries_of(s.read("fix.spt"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(drawn_entry(entries[0]).pixels, edited.pixels);

    // The patch's own pictures, from mendrite-show's view of it, make the same sprites.
    ASSERT_EQ(show(s, {"-o", "review", "fix.spt", "tiles.grf"}).status, 0);
    // The third patch is made from pictures of the first patch's result, against the same
    // unpatched tiles.grf. It must therefore list the same sprite number and draw the same pixels
    // as the edit.
    ASSERT_EQ(diff(s, {"-o", "again.spt", "tiles.grf", "review/1-tiles"}).status, 0);
    const std::vector<Entry> again = entries_of(s.read("again.spt"));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].number, 1u);
    EXPECT_EQ(drawn_entry(again[0]).pixels, edited.pixels);
}

}  // namespace
