#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#endif

#include <string>
#include <vector>

#include "app/version.h"
#include "harness.h"
#include "pictures.h"
#include "png_read.h"
#include "show_support.h"
#include "sprite/palette.h"

namespace {

const Picture kHouse = house_picture();
const Picture kRedHouse = house_picture_red_roof();
const Picture kOldSquare = solid_picture(4, 4, 180);
const Picture kNewBlock = solid_picture(3, 5, 208);
const Picture kOldSmall = solid_picture(2, 2, 150);

// Drawn as raw pixels, so that each record's length is plain: 10 bytes and the pixels.
std::vector<Bytes> grf_records() {
    // The position in this list is the sprite number: pseudo sprites at 0, 2, 4 and 6, pictures at
    // 1, 3 and 5. The tables below follow from it: 16x12 makes 10 + 192 = 202 bytes and 4x4 makes
    // 26, while a pseudo sprite takes 3 bytes more than its data.
    return {
        pseudo_sprite({1, 2, 3}),
        picture_sprite(kHouse, Keeping::raw, -8, -11),
        pseudo_sprite({9}),
        picture_sprite(kOldSquare, Keeping::raw),
        pseudo_sprite({5, 6}),
        picture_sprite(kOldSmall, Keeping::raw),
        pseudo_sprite({4}),
    };
}

// The numbers must rise, since the tool refuses a section whose numbers go down. Between them the
// entries cover a picture of the same size, one of another size, a pseudo sprite and a broken
// picture.
std::vector<Entry> patch_entries() {
    return {
        {1, picture_sprite(kRedHouse, Keeping::raw, -8, -11)},
        {3, picture_sprite(kNewBlock, Keeping::raw, 1, -2)},
        {4, pseudo_sprite({7, 7, 7})},
        // Cannot be drawn, and a chunk stream where the old sprite was raw.
        {5, compressed_sprite(sprite_header(2, 1, 0, 0), literal({1}) + back_reference(1, 0), 2)},
    };
}

const std::string kListing = "Generated from: tiles.grf\nSprites in file: 1, 3-5\n";
const std::string kTableBeside =
    "sprite kind        size      offsets       bytes old-kind    old-size  old-offsets old-bytes changes\n"
    "1      raw         16x12     -8,-11          202 raw         16x12     -8,-11          202 40 pixels\n"
    "3      raw         3x5       1,-2             25 raw         4x4       0,0              26 size, offsets\n"
    "4      pseudo      -         -                 6 pseudo      -         -                 5 length\n"
    "5      chunks      2x1       0,0              14 raw         2x2       0,0              14 kind, size, cannot be "
    "drawn: a back-reference has distance 0\n"
    "4 of 4 entries change the sprite they replace\n";
const std::string kHeaderBeside = kTableBeside.substr(0, kTableBeside.find('\n') + 1);
const std::string kTableAlone =
    "sprite kind        size      offsets       bytes\n"
    "1      raw         16x12     -8,-11          202\n"
    "3      raw         3x5       1,-2             25\n"
    "4      pseudo      -         -                 6\n"
    "5      chunks      2x1       0,0              14 cannot be drawn: a back-reference has distance 0\n";

// The parameter changes only the file's name. The section goes on recording "tiles", which is how
// a test gets a patch whose GRF file is not to be found.
void write_example(const Scratch& s, const std::string& grf = "tiles.grf") {
    s.write(grf, grf_file(grf_records()));
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), patch_entries())}));
}

void expect_png(const Scratch& s, const std::string& name, const Picture& picture, int x_offset, int y_offset,
                const Palette& palette = dos_palette()) {
    ASSERT_TRUE(s.exists(name)) << name;
    expect_sprite_png(s.read(name), picture, palette, x_offset, y_offset, name);
}

TEST(Show, ListsEachEntryBesideTheSpriteItReplaces) {
    Scratch s;
    write_example(s);
    const RunResult r = run_show(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out, kListing + kTableBeside);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.grf"}));  // nothing written
}

TEST(Show, FindsTheRecordedGrfFileOrShowsTheSectionAlone) {
    const struct {
        const char* name;
        const char* grf;  // the file in the folder
        std::vector<std::string> args;
        std::string table;
    } cases[] = {
        {"the recorded name, here", "tiles.grf", {"fix.spt"}, kTableBeside},
        {"a GRF argument of another name", "other.grf", {"fix.spt", "other.grf"},
         "Shown beside other.grf, but the section was made from tiles.grf\n" + kTableBeside},
        {"no GRF file", "other.grf", {"fix.spt"}, kTableAlone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        write_example(s, c.grf);
        const RunResult r = run_show(s, c.args);
        EXPECT_EQ(r.out, kListing + c.table);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Show, TakesTheGrfArgumentsSectionBySection) {
    Scratch s;
    write_example(s);
    s.write("b.grf", grf_file({picture_sprite(kOldSmall, Keeping::chunks)}));
    const Bytes first = spt_section(name_field("tiles"), {{3, picture_sprite(kNewBlock, Keeping::raw, 1, -2)}});
    const Bytes second = spt_section(name_field("b"), {{0, picture_sprite(kOldSmall, Keeping::chunks)}});
    const Bytes third = spt_section(name_field("../tiles"), {{0, pseudo_sprite({1})}});
    s.write("two.spt", spt_file({first, second, third}));
    const RunResult r = run_show(s, {"two.spt", "tiles.grf"});
    EXPECT_EQ(r.out,
              "Generated from: tiles.grf\nSprites in file: 3\n"
              "sprite kind        size      offsets       bytes old-kind    old-size  old-offsets old-bytes changes\n"
              "3      raw         3x5       1,-2             25 raw         4x4       0,0              26 size, offsets\n"
              "1 of 1 entries change the sprite they replace\n"
              "Generated from: b.grf\nSprites in file: 0\n"
              "sprite kind        size      offsets       bytes old-kind    old-size  old-offsets old-bytes changes\n"
              "0      chunks      2x2       0,0              14 chunks      2x2       0,0              14 none\n"
              "b.grf already holds every sprite of this section\n"
              // A name that leads out of the folder is not followed.
              "Generated from: ../tiles.grf\nSprites in file: 0\n"
              "sprite kind        size      offsets       bytes\n"
              "0      pseudo      -         -                 4\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Show, WritesEachSpriteAsAPngAndAPageOfThem) {
    Scratch s;
    write_example(s);
    const RunResult r = run_show(s, {"-o", "out/view", "fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out, kListing + kTableBeside);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files_under(s, "out/view"),
              (std::vector<std::string>{"1-tiles", "1-tiles/00001-changes.png", "1-tiles/00001-old.png",
                                        "1-tiles/00001.png", "1-tiles/00003-changes.png", "1-tiles/00003-old.png",
                                        "1-tiles/00003.png", "1-tiles/00005-old.png", "index.html"}));
    expect_png(s, "out/view/1-tiles/00001.png", kRedHouse, -8, -11);
    expect_png(s, "out/view/1-tiles/00001-old.png", kHouse, -8, -11);
    expect_png(s, "out/view/1-tiles/00003.png", kNewBlock, 1, -2);
    expect_png(s, "out/view/1-tiles/00003-old.png", kOldSquare, 0, 0);
    expect_png(s, "out/view/1-tiles/00005-old.png", kOldSmall, 0, 0);
    const std::string page = str(s.read("out/view/index.html"));
    for (const char* part : {"<h2 id=\"k1\">Section 1: tiles</h2>", "src=\"1-tiles/00001-old.png\"", "src=\"1-tiles/00001.png\"",
                             "image-rendering:pixelated", "cannot be drawn: a back-reference has distance 0",
                             "<pre>0000 <b>07</b> <b>07</b> <b>07</b></pre>",
                             "<pre>0000 <b>05</b> <b>06</b></pre>", "<span class=\"c\">size, offsets</span>"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    for (const char* outside : {"<script", "http:", "https:", "//"}) EXPECT_EQ(page.find(outside), std::string::npos);

    // A second run replaces the files of the same names, removes those it no longer
    // writes and leaves no temporary file.
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{1, picture_sprite(kHouse, Keeping::chunks)}})}));
    ASSERT_EQ(run_show(s, {"-o", "out/view", "fix.spt", "tiles.grf"}).status, 0);
    expect_png(s, "out/view/1-tiles/00001.png", kHouse, 0, 0);
    EXPECT_EQ(files_under(s, "out/view"), (std::vector<std::string>{"1-tiles", "1-tiles/00001-changes.png",
                                                                   "1-tiles/00001-old.png", "1-tiles/00001.png",
                                                                   "index.html"}));
    EXPECT_EQ(str(s.read("out/view/index.html")).find("00003"), std::string::npos);
}

TEST(Show, ReadsASelfContainedPatch) {
    Scratch s;
    write_example(s);
    const Bytes body = spt_file({spt_section(name_field("tiles"), patch_entries())});
    s.write("fix", self_contained(Bytes(4096, 0x90), body, 0x20, 7));
    const RunResult r = run_show(s, {"fix"});
    EXPECT_EQ(r.out, kListing + kTableBeside);
    EXPECT_EQ(r.status, 0);
}

// XOR with a fixed value maps the 256 indices one to one, so no two colours are equal and a wrong
// index shows up. With a shift of 0x5A, index 180 becomes red 238, green 60 and blue 75. All three
// channels stay within a byte.
Palette palette_of(unsigned index_shift) {
    Palette palette{};
    for (unsigned i = 0; i < 256; ++i)
        palette[i] = {static_cast<unsigned char>(i ^ index_shift), static_cast<unsigned char>(i / 3),
                      static_cast<unsigned char>(255 - i)};
    return palette;
}

TEST(Show, DrawsInTheChosenPalette) {
    const Palette custom = palette_of(0x5A);
    std::string jasc = "JASC-PAL\r\n0100\r\n256\r\n";
    std::string gimp = "GIMP Palette\nName: custom\n";
    std::string raw;
    for (const Rgb& c : custom) {
        const std::string line = std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue);
        jasc += line + "\r\n";
        gimp += line + "\tUntitled\n";
        raw += {static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)};
    }
    const struct {
        const char* name;
        std::string file;
        std::string argument;
        Palette palette;
    } cases[] = {
        {"dos by default", "", "", dos_palette()},
        {"dos", "", "dos", dos_palette()},
        {"windows", "", "windows", windows_palette()},
        {"a JASC-PAL file", jasc, "my.pal", custom},
        {"a GIMP file", gimp, "my.gpl", custom},
        {"768 raw bytes", raw, "my.act", custom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        write_example(s);
        if (!c.file.empty()) s.write(c.argument, bytes_of(c.file));
        std::vector<std::string> args{"-o", "out", "fix.spt"};
        if (!c.argument.empty()) args.insert(args.begin(), {"-p", c.argument});
        const RunResult r = run_show(s, args);
        EXPECT_EQ(r.status, 0) << r.out;
        expect_png(s, "out/1-tiles/00001.png", kRedHouse, -8, -11, c.palette);
        expect_png(s, "out/1-tiles/00003-old.png", kOldSquare, 0, 0, c.palette);
    }
}

TEST(Show, FailsWithOneClearMessage) {
    const Bytes bad_record = compressed_sprite_with_size(12, Bytes(7, 1), literal({1, 2, 3, 4, 5}));
    const struct {
        const char* name;
        std::function<void(const Scratch&)> setup;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"a bad palette file", [](const Scratch& s) { s.write("bad.pal", bytes_of("JASC-PAL\n0100\n256\n1 2 x\n")); },
         {"-o", "out", "-p", "bad.pal", "fix.spt"},
         "Bad palette file bad.pal, line 4: expected a colour: red, green and blue from 0 to 255\n"},
        {"a missing palette file", nullptr, {"-p", "none.pal", "fix.spt"},
         "Can't open none.pal: " + missing_file_text() + "\n"},
        {"a missing patch", nullptr, {"none.spt"}, "Can't open none.spt: " + missing_file_text() + "\n"},
        // Without the section magic and without a marker block, a file is a GRF file.
        {"a file that is not a patch", [](const Scratch& s) { s.write("not.spt", bytes_of("hello")); }, {"not.spt"},
         "sprite kind        size      offsets       bytes\n" + runs_past_end("not.spt", "sprite 0")},
        {"a missing GRF file", nullptr, {"fix.spt", "none.grf"}, kListing + "Can't open none.grf: " + missing_file_text() + "\n"},
        {"a GRF file without the sprite",
         [](const Scratch& s) { s.write("short.grf", grf_file({pseudo_sprite({1})})); },
         {"fix.spt", "short.grf"},
         kListing + "Shown beside short.grf, but the section was made from tiles.grf\n" + kHeaderBeside +
             "short.grf has no sprite 1.\n"},
        {"a malformed GRF record",
         [bad_record](const Scratch& s) { s.write("bad.grf", grf_file({pseudo_sprite({1}), bad_record})); },
         {"fix.spt", "bad.grf"},
         kListing + "Shown beside bad.grf, but the section was made from tiles.grf\n" + kHeaderBeside +
             "Oops, got too many bytes. How did that happen?\nSize is 4, len is 5 at GRF file pos 20\n"
             "The error is in bad.grf, sprite 1.\n"},
        {"a GRF file cut inside a sprite",
         [](const Scratch& s) {
             const Bytes whole = grf_file(grf_records());
             s.write("cut.grf", Bytes(whole.begin(), whole.begin() + 20));
         },
         {"fix.spt", "cut.grf"},
         kListing + "Shown beside cut.grf, but the section was made from tiles.grf\n" + kHeaderBeside +
             runs_past_end("cut.grf", "sprite 1")},
        {"a malformed patch record",
         [bad_record](const Scratch& s) {
             s.write("bad.spt", spt_file({spt_section(name_field("tiles"), {{1, pseudo_sprite({1})}, {2, bad_record}})}));
         },
         {"-o", "out", "bad.spt"},
         // The whole patch is read before anything is shown: nothing is.
         "Oops, got too many bytes. How did that happen?\nSize is 4, len is 5 at GRF file pos 39\n"
         "The error is in bad.spt, section 1.\n"},
        {"a patch cut inside a record in its second section",
         [](const Scratch& s) {
             const Bytes second = spt_section(name_field("tiles"), patch_entries());
             const Bytes whole = spt_file({spt_section(name_field("a"), {}), second});
             const size_t cut = whole.size() - 4 - second.size() + 31;  // 14 bytes into the first record
             s.write("cut.spt", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
         },
         {"cut.spt"},
         runs_past_end("cut.spt", "section 2")},
        {"a patch cut inside a section header",
         [](const Scratch& s) {
             const Bytes whole = spt_file({spt_section(name_field("tiles"), patch_entries())});
             s.write("cut.spt", Bytes(whole.begin(), whole.begin() + 7));
         },
         {"cut.spt"}, runs_past_end("cut.spt", "section 1", "section header")},
        {"sprite numbers out of order",
         [](const Scratch& s) {
             s.write("order.spt",
                     spt_file({spt_section(name_field("tiles"), {{3, pseudo_sprite({1})}, {1, pseudo_sprite({2})}})}));
         },
         // Refused with the rest of the patch, before anything is shown or written.
         {"-o", "out", "order.spt"},
         "Sprite numbers out of order in SPT file: 1 after 3\n"},
#ifndef _WIN32
        {"a patch that is a folder",
         [](const Scratch& s) { std::filesystem::create_directories(native_path(s.path("folder.spt"))); },
         {"folder.spt"}, "Can't read folder.spt: not a regular file\n"},
        {"an output folder that is a file", [](const Scratch& s) { s.write("out", bytes_of("x")); },
         {"-o", "out", "fix.spt"}, "Can't create out: Not a directory\n"},
#endif
        {"a page that would replace the patch", [](const Scratch& s) { s.write("index.html", s.read("fix.spt")); },
         {"-o", ".", "index.html"}, "Refusing to overwrite " + shown_inside("./index.html") + ": it is one of the inputs\n"},
        {"a picture that would replace a later section's GRF file",
         [](const Scratch& s) {
             const Bytes section = spt_section(name_field("tiles"), {{1, picture_sprite(kRedHouse, Keeping::raw)}});
             s.write("two.spt", spt_file({section, section}));
             std::filesystem::create_directories(native_path(s.path("out/1-tiles")));
             s.write("out/1-tiles/00001.png", s.read("tiles.grf"));
         },
         {"-o", "out", "two.spt", "tiles.grf", "out/1-tiles/00001.png"},
         kListing.substr(0, kListing.find('\n') + 1) + "Sprites in file: 1\n" +
             kHeaderBeside + "Refusing to overwrite " + shown_inside("out/1-tiles/00001.png") +
             ": it is one of the inputs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        write_example(s);
        if (c.setup) c.setup(s);
        const auto before = s.list();
        const RunResult r = run_show(s, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        // No page; without -o, nothing at all.
        EXPECT_FALSE(s.exists("out/index.html"));
        if (std::find(c.args.begin(), c.args.end(), "-o") == c.args.end()) {
            EXPECT_EQ(s.list(), before);
        }
    }
}

#ifndef _WIN32
TEST(Show, APageThatCannotBeWrittenEndsTheRunWithoutOne) {
    Scratch s;
    std::vector<Entry> entries;
    for (unsigned i = 0; i < 40; ++i) entries.push_back({i, picture_sprite(kOldSmall, Keeping::raw)});
    s.write("many.spt", spt_file({spt_section(name_field("many"), entries)}));
    RunOptions options;
    options.executable = MENDRITE_SHOW_EXE;
    options.file_size_limit = 4096;  // each picture fits; the page does not
    const RunResult r = run_tool(s, {"-o", "out", "many.spt"}, options);
    const std::string failure = "Error while writing out/index.html: File too large\n";
    ASSERT_GE(r.out.size(), failure.size());
    EXPECT_EQ(r.out.substr(r.out.size() - failure.size()), failure);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(s.exists("out/1-many/00039.png"));
    for (const std::string& name : files_under(s, "out"))  // the pictures only: no page, no leftover
        EXPECT_TRUE(name == "1-many" || (name.substr(0, 7) == "1-many/" && name.substr(name.size() - 4) == ".png"))
            << name;
}

// A closed pipe ends the run with its own message and status 2, as in the other programs.
TEST(Show, AClosedPipeIsReported) {
    Scratch s;
    write_example(s);
    RunOptions options;
    options.executable = MENDRITE_SHOW_EXE;
    options.output_to_closed_pipe = true;
    const RunResult r = run_tool(s, {"fix.spt", "tiles.grf"}, options);
    EXPECT_EQ(r.err, "Error while writing standard output: Broken pipe\n");
    EXPECT_EQ(r.status, 2);
}

// An interrupt after any write or rename of a run with -o leaves no output half written:
// the page's file and a picture's are both still removed.
TEST(Show, AnInterruptLeavesNoOutputHalfWritten) {
    Scratch s;
    write_example(s);
    const std::string report = s.io + "/fired";
    int fired = 0;
    for (const char* call : {"write", "rename"}) {
        for (int k = 1;; ++k) {
            const std::string fault = std::string(call) + " " + std::to_string(k) + " TERM";
            SCOPED_TRACE(fault);
            std::filesystem::remove_all(s.path("out"));
            std::filesystem::remove(report);
            const RunResult r = run_tool(s, {"-o", "out", "fix.spt", "tiles.grf"},
                                         fault_options(MENDRITE_SHOW_EXE, FAULT_SHIM, fault, report));
            if (!file_exists(report)) break;
            ++fired;
            EXPECT_EQ(r.status, 128 + SIGTERM);
            if (!s.exists("out")) continue;
            for (const std::string& name : files_under(s, "out")) {
                EXPECT_EQ(name.find(".mendrite-"), std::string::npos) << name;
            }
            ASSERT_LT(k, 200);
        }
    }
    EXPECT_GT(fired, 10);
}

TEST(Show, AFolderThatCannotBeWrittenEndsTheRun) {
    Scratch s;
    write_example(s);
    // The folder exists and can be read and entered but not written to, so creating it is not what
    // fails.
    ASSERT_EQ(::mkdir(s.path("out").c_str(), 0555), 0);
    RunOptions options;
    options.executable = MENDRITE_SHOW_EXE;
    // Root writes into any folder: the run is made as nobody.
    if (::geteuid() == 0) options.uid = options.gid = 65534;
    const RunResult r = run_tool(s, {"-o", "out", "fix.spt"}, options);
    // The message is the whole output: the page is opened before the first section is printed, so
    // a folder that cannot be written to is reported before any other work.
    EXPECT_EQ(r.out, "Can't open out/index.html: Permission denied\n");
    EXPECT_EQ(r.status, 2);
}
#endif

// What cannot be shown is refused before anything is written: the folder holds after
// the run just what it held before.
TEST(Show, RefusesAPatchItCannotShowBeforeMakingAnyFolder) {
    const Bytes header = spt_section(name_field("a"), {});
    const struct {
        const char* name;
        Bytes patch;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        // The record is the stream's terminator, as mendrite refuses it: at the offset
        // after its size field.
        {"a terminator for a record", spt_file({spt_section(name_field("a"), {{0, Bytes{0, 0}}})}),
         {"-o", "a/b/c", "p.spt"},
         "Bad sprite size 0 at GRF file pos " + std::to_string(header.size() + 2 + 2) +
             "\nThe error is in p.spt, section 1.\n"},
        {"a terminator in a later section",
         spt_file({spt_section(name_field("tiles"), patch_entries()),
                   spt_section(name_field("a"), {{0, pseudo_sprite({1})}, {4, Bytes{0, 0}}})}),
         {"-o", "a/b/c", "p.spt", "tiles.grf"},
         "Bad sprite size 0 at GRF file pos " +
             std::to_string(spt_section(name_field("tiles"), patch_entries()).size() + header.size() + 2 + 4 + 2 + 2) +
             "\nThe error is in p.spt, section 2.\n"},
        {"a record that the patch's end cuts short",
         [] {
             const Bytes whole = spt_file({spt_section(name_field("tiles"), patch_entries())});
             return Bytes(whole.begin(), whole.end() - 10);
         }(),
         {"-o", "a/b/c", "p.spt"}, runs_past_end("p.spt", "section 1")},
        {"a sprite number that the patch's end cuts short",
         [] {
             const Bytes whole = spt_file({spt_section(name_field("tiles"), patch_entries())});
             const size_t first_record_end =
                 spt_section(name_field("tiles"), {}).size() + 2 + patch_entries()[0].record.size();
             return Bytes(whole.begin(), whole.begin() + static_cast<long>(first_record_end + 1));
         }(),
         {"p.spt"}, runs_past_end("p.spt", "section 1", "sprite number")},
        {"GRF arguments that no section takes, one of them missing",
         spt_file({spt_section(name_field("tiles"), patch_entries())}),
         {"-o", "a/b/c", "p.spt", "tiles.grf", "none.grf", "tiles.grf"},
         "none.grf was not shown: the patch holds no section for it\n"
         "tiles.grf was not shown: the patch holds no section for it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        write_example(s);
        s.write("p.spt", c.patch);
        const auto before = s.list();
        const RunResult r = run_show(s, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), before);
    }
}

// A run that fails once it has made its folders removes those that it left empty, and
// none that were there before it.
TEST(Show, AFailedRunRemovesTheEmptyFoldersItMade) {
    Scratch s;
    write_example(s);
    std::filesystem::create_directories(native_path(s.path("a/b")));
    const RunResult r = run_show(s, {"-o", "a/b/c/d", "fix.spt", "none.grf"});
    EXPECT_EQ(r.out, kListing + "Can't open none.grf: " + missing_file_text() + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(files_under(s, "a"), std::vector<std::string>{"b"});
}

// A section's folder is named from its recorded name so that every system takes it:
// no trailing dot or space, which Windows drops, and no longer than a name may be, cut
// a whole character at a time.
TEST(Show, NamesEachSectionsFolderSoThatEverySystemTakesIt) {
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: four bytes, two UTF-16 units
    const struct {
        const char* name;
        std::string recorded;
        std::string folder;
        std::string title;  // as the page shows it
    } cases[] = {
        {"a trailing space", "tiles ", "1-tiles_", "tiles "},
        {"trailing dots", "tiles..", "1-tiles__", "tiles.."},
        {"a dot and a space before the end", "a. .", "1-a___", "a. ."},
        {"254 bytes, as mendrite applies", std::string(254, 'n'), "1-" + std::string(253, 'n'), std::string(254, 'n')},
        {"a character across the cut", std::string(250, 'a') + smile,
         "1-" + std::string(250, 'a'), std::string(250, 'a') + smile},
        {"separators and a drive colon", "c:\\x/y", "1-c__x_y", "c:\\x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        s.write("fix.spt", spt_file({spt_section(name_field(c.recorded), {{0, picture_sprite(kOldSmall, Keeping::raw)}})}));
        const RunResult r = run_show(s, {"-o", "out", "fix.spt"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(files_under(s, "out"), (std::vector<std::string>{c.folder, c.folder + "/00000.png", "index.html"}));
        expect_png(s, "out/" + c.folder + "/00000.png", kOldSmall, 0, 0);
        EXPECT_NE(str(s.read("out/index.html")).find("<h2 id=\"k1\">Section 1: " + c.title + "</h2>"), std::string::npos);
    }
}

#ifndef _WIN32
// A name that is not UTF-8 names its folder as it stands, and the page, which is UTF-8,
// shows its bytes by their values.
TEST(Show, APageShowsBytesThatAreNotUtf8ByTheirValues) {
    Scratch s;
    s.write("fix.spt", spt_file({spt_section(name_field("caf\xE9<"), {{0, picture_sprite(kOldSmall, Keeping::raw)}})}));
    const RunResult r = run_show(s, {"-o", "out", "fix.spt"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(files_under(s, "out"), (std::vector<std::string>{"1-caf\xE9_", "1-caf\xE9_/00000.png", "index.html"}));
    const std::string page = str(s.read("out/index.html"));
    EXPECT_NE(page.find("<h2 id=\"k1\">Section 1: caf\\xE9&lt;</h2>"), std::string::npos);
    EXPECT_NE(page.find("src=\"1-caf%E9_/00000.png\""), std::string::npos);
    EXPECT_EQ(page.find('\xE9'), std::string::npos);
}
#endif

// The option parser's complaint: glibc's wording, or MinGW's.
std::string complaint(const std::string& glibc, const std::string& mingw) {
#ifdef _WIN32
    const std::string& words = mingw;
    (void)glibc;
#else
    const std::string& words = glibc;
    (void)mingw;
#endif
    // The parser puts the name the program was started with in front of its complaint, which is
    // why the full path is expected here.
    return std::string(MENDRITE_SHOW_EXE) + ": " + words + "\n";
}

TEST(Show, CommandLine) {
    const std::string usage =
        "usage: mendrite-show [-o DIR] [-p PALETTE] PATCH [GRF ...]\n"
        "       mendrite-show [-o DIR] [-p PALETTE] GRF-FILE\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out_start;
        std::string err;
        int status;
    } cases[] = {
        {"-h", {"-h"}, usage + "Shows what each section", "", 0},
        {"--help", {"--help"}, usage + "Shows what each section", "", 0},
        {"--version", {"--version"}, "mendrite-show " MENDRITE_VERSION "\n", "", 0},
        {"no patch", {}, usage, "", 2},
        {"an unknown option", {"-x", "fix.spt"}, usage, complaint("invalid option -- 'x'", "unknown option -- x"), 2},
        {"an unknown long option", {"--colour", "fix.spt"}, usage,
         complaint("unrecognized option '--colour'", "unknown option -- colour"), 2},
        {"a missing argument", {"fix.spt", "-o"}, usage,
         complaint("option requires an argument -- 'o'", "option requires an argument -- o"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        write_example(s);
        const RunResult r = run_show(s, c.args);
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
        if (c.out_start == usage) {
            EXPECT_EQ(r.out, usage);
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(s.exists("out"));
    }
    Scratch s;
    const RunResult version = run_show(s, {"--version"});
    EXPECT_EQ(version.out, "mendrite-show " MENDRITE_VERSION "\n");
}

}  // namespace
