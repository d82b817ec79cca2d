/*
 * Runs the show command on small generated patches and checks its text, exit status, PNG files and
 * HTML pages. One list of sprite changes feeds the first two tests: it is written out as a GRF
 * file with a matching patch, its printed table is compared with a fixed text, and its pictures of
 * changes are compared pixel by pixel with ones computed here. The later tests build their own
 * inputs for patched files, refused input, reused output folders and escaping. Tests share
 * constants and helpers but no files, since each works in its own Scratch, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "pictures.h"
#include "png_read.h"
#include "show_support.h"
#include "sprite/palette.h"

namespace {

// Creates the missing parent folders before writing. Folders that exist already are left alone by
// create_directories, so several names in one folder can be written in turn.
void write_in_folder(const Scratch& s, const std::string& name, const Bytes& data) {
    std::filesystem::create_directories(native_path(s.path(name)).parent_path());
    s.write(name, data);
}

// Twelve pixels, all of index 180. Pixel positions given to with_pixels therefore run from 0 to
// 11, and any other index put at one of them counts as a changed pixel.
const Picture kSquare = solid_picture(4, 3, 180);

// One sprite before and after the patch, as encoded bytes. A width of 0 in old_picture tells the
// picture test that no picture of changes is expected, so a case that should produce one must fill
// in both pictures.
struct Change {
    Bytes old;
    Bytes replacement;
    Picture old_picture;  // for the pictures of changes; empty where there is none
    Picture new_picture;
};

// A GRF file of 13 sprites and a patch that changes each in one way.
std::vector<Change> every_change() {
    const Picture one_pixel = with_pixels(kSquare, {{5, 181}});
    const Picture three = with_pixels(kSquare, {{0, 1}, {1, 1}, {11, 1}});
    // The position in this list becomes the sprite number, the row in kEveryChange and the number
    // in the picture file names. Inserting a case in the middle shifts all three, so new cases are
    // easiest to add at the end. The third case encodes the same pixels differently, 23 bytes
    // against 14, to show that equal pictures count as the same whatever their bytes. The last one
    // has a back-reference of distance 0, which cannot be decoded.
    return {
        {picture_sprite(kSquare, Keeping::chunks), picture_sprite(kSquare, Keeping::chunks), {}, {}},
        {picture_sprite(kSquare, Keeping::raw), picture_sprite(kSquare, Keeping::chunks), {}, {}},
        {picture_sprite(kSquare, Keeping::chunks), compressed_sprite(sprite_header(4, 3, 0, 0), literal(Bytes(12, 180)), 12),
         {}, {}},
        {picture_sprite(kSquare, Keeping::raw), picture_sprite(one_pixel, Keeping::raw), kSquare, one_pixel},
        // Animated colours: black on both sides, other indices.
        {picture_sprite(solid_picture(4, 3, 227), Keeping::raw), picture_sprite(solid_picture(4, 3, 254), Keeping::raw),
         solid_picture(4, 3, 227), solid_picture(4, 3, 254)},
        {picture_sprite(kSquare, Keeping::raw), picture_sprite(kSquare, Keeping::raw, 3, 0), kSquare, kSquare},
        {picture_sprite(kSquare, Keeping::raw), picture_sprite(padded(kSquare), Keeping::raw), kSquare, padded(kSquare)},
        {picture_sprite(kSquare, Keeping::raw), picture_sprite(padded(kSquare), Keeping::chunk_rows, 5, 5), kSquare,
         padded(kSquare)},
        {picture_sprite(kSquare, Keeping::raw), picture_sprite(three, Keeping::raw, -1, -3), kSquare, three},
        {pseudo_sprite({1, 2, 3, 4}), pseudo_sprite({1, 9, 3, 9}), {}, {}},
        {pseudo_sprite({1, 2, 3}), pseudo_sprite({1, 2, 3, 4}), {}, {}},
        {picture_sprite(kSquare, Keeping::raw), pseudo_sprite({1}), {}, {}},
        {picture_sprite(kSquare, Keeping::chunks),
         compressed_sprite(sprite_header(2, 1, 0, 0), literal({1}) + back_reference(1, 0), 2), {}, {}},
    };
}

void write_every_change(const Scratch& s) {
    std::vector<Bytes> records;
    std::vector<Entry> entries;
    const std::vector<Change> changes = every_change();
    // The index is used both as the place in the GRF file and as the entry's sprite number, so
    // entry 3 replaces the record written from change 3. Entries also come out in rising order,
    // which the command insists on.
    for (unsigned i = 0; i < changes.size(); ++i) {
        records.push_back(changes[i].old);
        entries.push_back({i, changes[i].replacement});
    }
    s.write("tiles.grf", grf_file(records));
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), entries)}));
}

// The new sprite's columns stand left of the old one's. Sizes can be checked by hand: a raw sprite
// takes its pixels plus 10 bytes, so 4x3 gives 22 and 5x4 gives 30, and a pseudo-sprite takes its
// data plus 3. Rows 1 and 2 count among the 12 changing entries although their pictures are the
// same, because their stored bytes differ; just row 0 is left out.
const std::string kEveryChange =
    "Generated from: tiles.grf\n"
    "Sprites in file: 0-12\n"
    "sprite kind        size      offsets       bytes old-kind    old-size  old-offsets old-bytes changes\n"
    "0      chunks      4x3       0,0              14 chunks      4x3       0,0              14 none\n"
    "1      chunks      4x3       0,0              14 raw         4x3       0,0              22 kind, same picture\n"
    "2      chunks      4x3       0,0              23 chunks      4x3       0,0              14 same picture\n"
    "3      raw         4x3       0,0              22 raw         4x3       0,0              22 1 pixels\n"
    "4      raw         4x3       0,0              22 raw         4x3       0,0              22 12 pixels\n"
    "5      raw         4x3       3,0              22 raw         4x3       0,0              22 offsets\n"
    "6      raw         5x4       0,0              30 raw         4x3       0,0              22 size\n"
    "7      chunks+rows 5x4       5,5              29 raw         4x3       0,0              22 kind, size, offsets\n"
    "8      raw         4x3       -1,-3            22 raw         4x3       0,0              22 offsets, 3 pixels\n"
    "9      pseudo      -         -                 7 pseudo      -         -                 7 2 bytes\n"
    "10     pseudo      -         -                 7 pseudo      -         -                 6 length\n"
    "11     pseudo      -         -                 4 raw         4x3       0,0              22 pseudo\n"
    "12     chunks      2x1       0,0              14 chunks      4x3       0,0              14 size, cannot be drawn: "
    "a back-reference has distance 0\n"
    "12 of 13 entries change the sprite they replace\n";

// The status is 0 even though row 12 cannot be drawn: a sprite that fails to decode is reported in
// its row and does not fail the run.
TEST(ShowChanges, TheTableSaysWhatEachEntryChanges) {
    Scratch s;
    write_every_change(s);
    const RunResult r = run_show(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out, kEveryChange);
    EXPECT_EQ(r.status, 0);
}

// What a picture of changes must hold, worked out here from the two pictures: the old
// washed out towards white, each pixel whose index differs (or that one side lacks) in
// magenta, both laid from their top left corners.
DecodedPng expected_changes(const Picture& old, const Picture& replacement) {
    DecodedPng png;
    // The larger of each dimension, so pixels that one side lacks still have a place. Going from
    // 4x3 to 5x4 gives a 5x4 picture with 8 pixels beyond the old one, all magenta.
    png.width = std::max(old.width, replacement.width);
    png.height = std::max(old.height, replacement.height);
    for (unsigned y = 0; y < png.height; ++y)
        for (unsigned x = 0; x < png.width; ++x) {
            // -1 marks a place outside the picture and cannot equal a palette index, so a pixel
            // that one side lacks differs even from index 0 on the other.
            const int before = x < old.width && y < old.height ? old.at(x, y) : -1;
            const int after = x < replacement.width && y < replacement.height ? replacement.at(x, y) : -1;
            Rgba pixel{0, 0, 0, 0};
            // Indices are compared, not colours, so 227 against 254 is a change although both draw
            // black.
            if (before != after) {
                pixel = {255, 0, 255, 255};
            } else if (before > 0) {
                const Rgb& c = dos_palette()[static_cast<size_t>(before)];
                // Two parts of the colour to three parts of white, 765 being 3 times 255. A
                // channel of 0 becomes 153, 100 becomes 193 and 255 stays 255.
                pixel = {static_cast<unsigned char>((c.red * 2 + 765) / 5),
                         static_cast<unsigned char>((c.green * 2 + 765) / 5),
                         static_cast<unsigned char>((c.blue * 2 + 765) / 5), 255};
            }
            png.pixels.push_back(pixel);
        }
    return png;
}

// Asking for pictures must leave the printed table as it was. Row 5 moves just the offsets, yet it
// gets a picture of changes, washed out and without magenta. Rows 11 and 12 keep just the old
// picture, as their replacements are a pseudo-sprite and an undecodable one.
TEST(ShowChanges, EachChangedPictureGetsAPictureOfItsChanges) {
    Scratch s;
    write_every_change(s);
    const RunResult r = run_show(s, {"-o", "out", "fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out, kEveryChange);
    ASSERT_EQ(r.status, 0);
    // None for none, same picture, pseudo-sprites and what cannot be drawn.
    EXPECT_EQ(files_under(s, "out"),
              (std::vector<std::string>{
                  "1-tiles",
                  "1-tiles/00000-old.png", "1-tiles/00000.png",
                  "1-tiles/00001-old.png", "1-tiles/00001.png",
                  "1-tiles/00002-old.png", "1-tiles/00002.png",
                  "1-tiles/00003-changes.png", "1-tiles/00003-old.png", "1-tiles/00003.png",
                  "1-tiles/00004-changes.png", "1-tiles/00004-old.png", "1-tiles/00004.png",
                  "1-tiles/00005-changes.png", "1-tiles/00005-old.png", "1-tiles/00005.png",
                  "1-tiles/00006-changes.png", "1-tiles/00006-old.png", "1-tiles/00006.png",
                  "1-tiles/00007-changes.png", "1-tiles/00007-old.png", "1-tiles/00007.png",
                  "1-tiles/00008-changes.png", "1-tiles/00008-old.png", "1-tiles/00008.png",
                  "1-tiles/00011-old.png",
                  "1-tiles/00012-old.png",
                  "index.html"}));
    const std::vector<Change> changes = every_change();
    for (unsigned i = 0; i < changes.size(); ++i) {
        if (changes[i].old_picture.width == 0) continue;
        // Four fixed zeros and one digit make the five-digit name, which holds as long as the
        // cases with pictures stay below sprite 10. They end at 8 now.
        const std::string name = "out/1-tiles/0000" + std::to_string(i) + "-changes.png";
        SCOPED_TRACE(name);
        DecodedPng png;
        ASSERT_TRUE(read_png(s.read(name), png));
        const DecodedPng expected = expected_changes(changes[i].old_picture, changes[i].new_picture);
        // Sizes are asserted before the pixel loop, so a wrong size ends the test instead of
        // letting at() reach outside the expected picture.
        ASSERT_EQ(png.width, expected.width);
        ASSERT_EQ(png.height, expected.height);
        for (unsigned y = 0; y < png.height; ++y)
            for (unsigned x = 0; x < png.width; ++x) EXPECT_EQ(png.at(x, y), expected.at(x, y)) << x << "," << y;
    }

    // The page: each row's words beside its pictures, highlighted where they matter,
    // and the section's links to the rows that change something.
    const std::string page = str(s.read("out/index.html"));
    // Class q goes with rows whose words are just none or same picture, and class c with the
    // others, so row 1 is highlighted for its change of kind though its picture is the same.
    for (const char* part : {
             "<span class=\"q\">none</span>", "<span class=\"c\">kind, same picture</span>",
             "<span class=\"q\">same picture</span>", "<span class=\"c\">1 pixels</span>",
             "<span class=\"c\">offsets, 3 pixels</span>", "<span class=\"c\">pseudo</span>",
             "src=\"1-tiles/00003-changes.png\"", "<tr id=\"s00003\"",
             "12 of 13 entries change the sprite they replace",
             // Not row 0, which changes nothing.
             "Rows that change something: <a href=\"#s00001\">1</a><a href=\"#s00002\">2</a>",
             "Shown beside: tiles.grf, in the palette dos",
             // The differing data bytes, marked on both sides.
             "<pre>0000 01 <b>09</b> 03 <b>09</b></pre>", "<pre>0000 01 <b>02</b> 03 <b>04</b></pre>",
         })
        EXPECT_NE(page.find(part), std::string::npos) << part;
}

// The patch's one entry equals record 1 of the file beside it, so the row says none and the
// closing line says the file already holds the section. The note about the differing name is
// separate from that and does not change the status.
TEST(ShowChanges, AFileThatHoldsThePatchAlreadyIsNamed) {
    Scratch s;
    s.write("tiles.grf", grf_file({pseudo_sprite({1}), picture_sprite(kSquare, Keeping::raw)}));
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{1, picture_sprite(kSquare, Keeping::raw)}})}));
    write_in_folder(s, "game/patched.grf", s.read("tiles.grf"));
    const RunResult r = run_show(s, {"fix.spt", "game/patched.grf"});
    EXPECT_EQ(r.out,
              "Generated from: tiles.grf\nSprites in file: 1\n"
              "Shown beside game/patched.grf, but the section was made from tiles.grf\n"
              "sprite kind        size      offsets       bytes old-kind    old-size  old-offsets old-bytes changes\n"
              "1      raw         4x3       0,0              22 raw         4x3       0,0              22 none\n"
              "game/patched.grf already holds every sprite of this section\n");
    EXPECT_EQ(r.status, 0);
    // The name check ignores case and the extension, as mendrite's does.
    s.write("TILES.GRF", s.read("tiles.grf"));
    // Where file names ignore case, this is the same file as tiles.grf. That does no harm, as its
    // bytes are read before the write starts and go back unchanged.
    EXPECT_EQ(run_show(s, {"fix.spt", "TILES.GRF"}).out.find("Shown beside"), std::string::npos);
}

// One number twice would draw two entries from one file: refused, with or without a GRF file.
TEST(ShowChanges, TwoEntriesForOneSpriteAreRefused) {
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside a GRF file" : "alone");
        Scratch s;
        s.write("tiles.grf", grf_file({pseudo_sprite({1}), picture_sprite(kSquare, Keeping::raw)}));
        s.write("two.spt", spt_file({spt_section(name_field("tiles"), {{1, picture_sprite(kSquare, Keeping::chunks)},
                                                                        {1, picture_sprite(kSquare, Keeping::raw)}})}));
        std::vector<std::string> args{"-o", "out", "two.spt"};
        if (beside) args.push_back("tiles.grf");
        else std::filesystem::remove(native_path(s.path("tiles.grf")));
        const RunResult r = run_show(s, args);
        const std::string failure = "Sprite numbers out of order in SPT file: 1 after 1\n";
        // Guards the subtraction below: with shorter output the unsigned difference would wrap
        // round and substr would throw.
        ASSERT_GE(r.out.size(), failure.size());
        EXPECT_EQ(r.out.substr(r.out.size() - failure.size()), failure);
        // The words before the numbers are 41 characters long. Finding the first match exactly
        // there, in the last line, proves that the complaint is printed once.
        EXPECT_EQ(r.out.find("1 after 1"), r.out.size() - failure.size() + 41);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(s.exists("out/index.html"));
    }
}

// The folder given again shows this patch alone: its own kinds of names that this run
// does not write go, whatever else the user keeps there stays.
TEST(ShowChanges, AFolderGivenAgainKeepsOnlyThisPatchsPicturesAndPages) {
    Scratch s;
    std::vector<Bytes> records;
    std::vector<Entry> many;
    // Enough entries to spread over several pages, with row 1000 on the third. Pixel i % 12 always
    // lies inside the square and turns from 180 to 7, so every entry has a picture of changes;
    // sprite 1199 changes pixel 11.
    for (unsigned i = 0; i < 1200; ++i) {
        records.push_back(picture_sprite(kSquare, Keeping::raw));
        many.push_back({i, picture_sprite(with_pixels(kSquare, {{i % 12, 7}}), Keeping::raw)});
    }
    s.write("tiles.grf", grf_file(records));
    s.write("big.spt", spt_file({spt_section(name_field("tiles"), many), spt_section(name_field("other"), {{0, pseudo_sprite({1})}})}));
    ASSERT_EQ(run_show(s, {"-o", "out", "big.spt", "tiles.grf"}).status, 0);
    EXPECT_TRUE(s.exists("out/index-3.html"));
    EXPECT_TRUE(s.exists("out/1-tiles/01199-changes.png"));
    // Several sections: each row's anchor names its section.
    EXPECT_NE(str(s.read("out/index-3.html")).find("<tr id=\"k1-s01000\""), std::string::npos);

    // Near misses of the names the command writes: a page without a number, another extension,
    // four digits instead of five, folders without a leading number. The text file in 3-gone also
    // keeps that folder alive once its stale picture is removed.
    const std::vector<std::string> foreign{"notes.txt", "index-x.html", "index.htm", "1-tiles/00001.txt",
                                           "1-tiles/mine.png", "1-tiles/0001.png", "extra/00001.png",
                                           "tiles/00001.png", "3-gone/keep.txt"};
    for (const std::string& name : foreign) write_in_folder(s, "out/" + name, bytes_of("mine"));
    write_in_folder(s, "out/3-gone/00004-old.png", bytes_of("stale"));  // a folder of a section gone
    write_in_folder(s, "out/9-empty/00004.png", bytes_of("stale"));     // left empty: it goes too
    s.write("out/index-9.html", bytes_of("stale"));
    // A folder whose name merely begins like a picture's must survive too.
    std::filesystem::create_directories(native_path(s.path("out/1-tiles/00002-old.png.d")));

    // Sprite 1 now keeps its picture, so the 00001-changes.png of the first run must disappear,
    // while sprite 2 grows and gets a new one.
    s.write("small.spt", spt_file({spt_section(name_field("tiles"), {{1, picture_sprite(kSquare, Keeping::raw)},
                                                                      {2, picture_sprite(padded(kSquare), Keeping::raw)}})}));
    ASSERT_EQ(run_show(s, {"-o", "out", "small.spt", "tiles.grf"}).status, 0);
    std::vector<std::string> expected{"1-tiles", "1-tiles/00001-old.png", "1-tiles/00001.png",
                                      "1-tiles/00002-changes.png", "1-tiles/00002-old.png", "1-tiles/00002-old.png.d",
                                      "1-tiles/00002.png", "3-gone", "extra", "index.html", "tiles"};
    // The folders are already in the list, since files_under reports them as well. Sorting
    // afterwards is needed because the comparison depends on order.
    for (const std::string& name : foreign) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(s, "out"), expected);
    // A name that survives could still have been overwritten, so the contents are checked as well.
    for (const std::string& name : foreign) EXPECT_EQ(str(s.read("out/" + name)), "mine") << name;
    // One section now: anchors without one.
    EXPECT_NE(str(s.read("out/index.html")).find("<tr id=\"s00002\""), std::string::npos);
}

// The section's name carries angle brackets, a quote and an ampersand, while the GRF file's name
// has just the ampersand, which Windows allows in file names, unlike the others.
TEST(ShowChanges, WhatThePatchAndTheCommandLineNameIsEscaped) {
    Scratch s;
    const std::string name = "<script>x</script>\"&";
    s.write("a&b.grf", grf_file({picture_sprite(kSquare, Keeping::raw)}));
    s.write("fix.spt", spt_file({spt_section(name_field(name), {{0, pseudo_sprite({1})}})}));
    ASSERT_EQ(run_show(s, {"-o", "out", "fix.spt", "a&b.grf"}).status, 0);
    const std::string page = str(s.read("out/index.html"));
    EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;&quot;&amp;"), std::string::npos);
    EXPECT_NE(page.find("Shown beside a&amp;b.grf, but the section was made from &lt;script&gt;"),
              std::string::npos);
    // The escaped forms do not trip these searches: once escaped, the ampersand in the file name
    // is followed by amp, not by b. The remaining strings check that the page loads nothing from
    // elsewhere.
    for (const char* outside : {"<script", "a&b", "http:", "https:", "//", "url(", "@import"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

}  // namespace
