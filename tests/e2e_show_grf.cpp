/*
 * Runs mendrite-show on GRF files built in memory and checks its table, exit status, pictures,
 * data files and HTML pages. The tests share one pattern: build records, wrap them with grf_file,
 * write them into a fresh Scratch folder, run the tool, then compare its output and the folder's
 * files with what the same records predict. Small files check exact content, and generated files
 * of up to 6000 sprites check paging and interrupted runs. The failure tests rely on pages being
 * put in place only at the end of a run, so a run that stops early must leave no index file.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "pictures.h"
#include "show_support.h"
#include "sprite/palette.h"

// mendrite-show given a GRF file: every sprite of it, in the table and as files.

namespace {

const Picture kHouse = house_picture();
const Picture kTree = tree_picture();
const Picture kSquare = solid_picture(4, 4, 180);

// A 2x1 sprite needs two bytes: the literal gives one, and the back-reference would have to copy
// the other from distance 0, which is no earlier byte. The record can still be walked and listed,
// so it tests a sprite that has a table line and a grid cell but no picture.
const Bytes kUndrawable = compressed_sprite(sprite_header(2, 1, 0, 0), literal({1}) + back_reference(1, 0), 2);

// One sprite of each kind, the pictures at offsets of both signs.
std::vector<Bytes> every_kind() {
    // The position in this list is the sprite number used in the table, the file names and the
    // page anchors. Reordering or inserting an entry means changing every_kind_table and the
    // expectations that name files such as 00004.png.
    return {
        pseudo_sprite({1, 2, 3}),
        picture_sprite(kHouse, Keeping::chunks, -8, -11),
        picture_sprite(kTree, Keeping::chunk_rows, 3, -4),
        picture_sprite(kSquare, Keeping::raw, 0, 0),
        picture_sprite(kHouse, Keeping::raw_rows, 300, -300),
        kUndrawable,
        pseudo_sprite({0xFF}),
    };
}

std::string line(const std::string& number, const std::string& kind, const std::string& size, const std::string& offsets,
                 size_t bytes) {
    // The padded columns, spaces and newline come to 49 characters when no value exceeds its
    // width, so 128 leaves ample room. The widths are minimums: a longer value pushes the rest of
    // its line to the right.
    char text[128];
    std::snprintf(text, sizeof text, "%-6s %-11s %-9s %-11s %7zu\n", number.c_str(), kind.c_str(), size.c_str(),
                  offsets.c_str(), bytes);
    return text;
}

std::string every_kind_table() {
    // Sizes of compressed and row-kept records are taken from the records themselves, while simple
    // ones are written out. A pseudo-sprite is its data plus 3 bytes, so three data bytes give 6
    // and one gives 4; the raw 4x4 square is 16 pixels plus 10 bytes, 26.
    const std::vector<Bytes> records = every_kind();
    const std::string house = std::to_string(kHouse.width) + "x" + std::to_string(kHouse.height);
    const std::string tree = std::to_string(kTree.width) + "x" + std::to_string(kTree.height);
    std::string undrawable = line("5", "chunks", "2x1", "0,0", records[5].size());
    // The reason goes in front of the final newline, so it ends the sprite's own line instead of
    // starting another.
    undrawable.insert(undrawable.size() - 1, " cannot be drawn: a back-reference has distance 0");
    return "sprite kind        size      offsets       bytes\n" + line("0", "pseudo", "-", "-", 6) +
           line("1", "chunks", house, "-8,-11", records[1].size()) +
           line("2", "chunks+rows", tree, "3,-4", records[2].size()) + line("3", "raw", "4x4", "0,0", 26) +
           line("4", "raw+rows", house, "300,-300", records[4].size()) + undrawable + line("6", "pseudo", "-", "-", 4);
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searching again from one character past the last match also counts overlapping matches: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(ShowGrf, ListsEverySpriteOfAGrfFile) {
    Scratch s;
    s.write("tiles.grf", grf_file(every_kind()));
    const RunResult r = run_show(s, {"tiles.grf"});
    EXPECT_EQ(r.out, every_kind_table());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.list(), std::vector<std::string>{"tiles.grf"});  // nothing written

    // A file of no sprites: the header alone.
    s.write("empty.grf", grf_file({}));
    const RunResult empty = run_show(s, {"empty.grf"});
    EXPECT_EQ(empty.out, "sprite kind        size      offsets       bytes\n");
    EXPECT_EQ(empty.status, 0);
}

TEST(ShowGrf, WritesEachPictureEachPseudoSpritesDataAndTheGrid) {
    const std::vector<Bytes> records = every_kind();
    for (const char* palette : {"dos", "windows"}) {
        SCOPED_TRACE(palette);
        Scratch s;
        s.write("tiles.grf", grf_file(records));
        const RunResult r = run_show(s, {"-p", palette, "-o", "out/all", "tiles.grf"});
        EXPECT_EQ(r.out, every_kind_table());
        EXPECT_EQ(r.status, 0);
        // Sprite 5 cannot be drawn, so number 5 is missing: files keep their sprite's number and
        // are not renumbered to close the gap. The run still ends with status 0.
        EXPECT_EQ(files_under(s, "out/all"),
                  (std::vector<std::string>{"00000.bin", "00001.png", "00002.png", "00003.png", "00004.png",
                                            "00006.bin", "index.html"}));
        // The name is made a std::string first because comparing two const char pointers would
        // compare addresses, not text.
        const Palette& colours = std::string(palette) == "dos" ? dos_palette() : windows_palette();
        expect_sprite_png(s.read("out/all/00001.png"), kHouse, colours, -8, -11, "00001.png");
        expect_sprite_png(s.read("out/all/00002.png"), kTree, colours, 3, -4, "00002.png");
        expect_sprite_png(s.read("out/all/00003.png"), kSquare, colours, 0, 0, "00003.png");
        expect_sprite_png(s.read("out/all/00004.png"), kHouse, colours, 300, -300, "00004.png");
        EXPECT_EQ(s.read("out/all/00000.bin"), (Bytes{1, 2, 3}));  // the data alone
        EXPECT_EQ(s.read("out/all/00006.bin"), (Bytes{0xFF}));

        const std::string page = str(s.read("out/all/index.html"));
        for (const char* part :
             {"<title>tiles.grf - mendrite-show</title>", "<div class=\"cell\" id=\"s00000\">",
              "<a href=\"00000.bin\">data</a>", "id=\"s00001\"><div class=\"picture\"><img src=\"00001.png\"",
              "id=\"s00003\"><div class=\"picture\"><img src=\"00003.png\" width=\"16\" height=\"16\" loading=\"lazy\"",
              "<span class=\"number\">5</span> chunks<br>2x1 at 0,0<br>14 bytes<br><span class=\"reason\">cannot be drawn: "
              "a back-reference has distance 0</span>",
              "image-rendering:pixelated", "Sprites 0-6.", "<span>page 1</span>"})
            EXPECT_NE(page.find(part), std::string::npos) << part;
        // Each of the seven sprites has a cell, the undrawable one included, but only the four
        // drawn pictures have an image.
        EXPECT_EQ(count_of(page, "<div class=\"cell\""), records.size());
        EXPECT_EQ(count_of(page, "<img "), 4u);
        // The page must work from its folder alone, with no script and no absolute address. "next"
        // must be missing too, since seven sprites fit on one page.
        for (const char* outside : {"<script", "http:", "https:", "//", "next"})
            EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
}

// Pictures and pseudo-sprites in turn, `count` in all.
std::vector<Bytes> many_sprites(unsigned count) {
    std::vector<Bytes> records;
    // Even numbers give pseudo-sprites of 4 bytes and odd ones raw 2x1 pictures of 12, so each
    // pair takes 16 bytes; the file positions and cuts expected further down depend on this. The
    // pixel value stays within 1 to 255, as i = 255 wraps to 1, and so is never 0.
    for (unsigned i = 0; i < count; ++i)
        records.push_back(i % 2 ? picture_sprite(solid_picture(2, 1, static_cast<unsigned char>(1 + i % 255)), Keeping::raw)
                                : pseudo_sprite({static_cast<unsigned char>(i)}));
    return records;
}

TEST(ShowGrf, SplitsTheGridIntoLinkedPagesOfAThousand) {
    // The counts lie on both sides of the page limit: exactly 1000 sprites must not produce an
    // empty second page, and 1001 must produce a second page with one cell.
    const struct {
        unsigned sprites;
        std::vector<unsigned> cells;  // on each page
    } cases[] = {
        {999, {999}},
        {1000, {1000}},
        {1001, {1000, 1}},
        {2345, {1000, 1000, 345}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sprites);
        Scratch s;
        s.write("many.grf", grf_file(many_sprites(c.sprites)));
        const RunResult r = run_show(s, {"-o", "out", "many.grf"});
        // A failure shows just the last 300 characters of the table, where an error message would
        // be.
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        EXPECT_EQ(count_of(r.out, "\n"), c.sprites + 1);
        std::vector<std::string> pages;
        for (const std::string& name : files_under(s, "out"))
            if (name.find(".html") != std::string::npos) pages.push_back(name);
        std::vector<std::string> expected{"index.html"};
        for (size_t page = 2; page <= c.cells.size(); ++page) expected.push_back("index-" + std::to_string(page) + ".html");
        // The names were added in page order, but '-' sorts before '.', so index-2.html comes
        // ahead of index.html in a sorted listing.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pages, expected);
        // Number of the first sprite on the current page, raised by each page's cell count. For
        // 2345 sprites the pages start at 0, 1000 and 2000, and the last one covers 2000-2344.
        unsigned first = 0;
        for (unsigned page = 1; page <= c.cells.size(); ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            const std::string name = page == 1 ? "index.html" : "index-" + std::to_string(page) + ".html";
            const std::string text = str(s.read("out/" + name));
            const unsigned cells = c.cells[page - 1];
            EXPECT_EQ(count_of(text, "<div class=\"cell\""), cells);
            char anchor[32];
            std::snprintf(anchor, sizeof anchor, "id=\"s%05u\"", first);
            EXPECT_NE(text.find(anchor), std::string::npos) << anchor;  // its first sprite
            std::snprintf(anchor, sizeof anchor, "id=\"s%05u\"", first + cells - 1);
            EXPECT_NE(text.find(anchor), std::string::npos) << anchor;  // and its last
            EXPECT_NE(text.find("Sprites " + std::to_string(first) + "-" + std::to_string(first + cells - 1) + "."),
                      std::string::npos);
            const bool last = page == c.cells.size();
            // Holds in both directions: each page but the last has a next link, and the last has
            // none.
            EXPECT_EQ(text.find("rel=\"next\"") != std::string::npos, !last);
            if (!last) {
                EXPECT_EQ(count_of(text, "<a href=\"index-" + std::to_string(page + 1) + ".html\" rel=\"next\">"), 2u);
            }
            if (page > 1) {
                // The first page has no number in its name, so page 2 links back to index.html and
                // page 3 to index-2.html. Each link is expected twice on the page.
                EXPECT_EQ(count_of(text, "<a href=\"" + std::string(page == 2 ? "index.html" : "index-" + std::to_string(page - 1) + ".html") +
                                             "\" rel=\"prev\">"),
                          2u);
            }
            first += cells;
        }
    }
}

TEST(ShowGrf, AGrfFileTakesNoFurtherFileArgument) {
    const std::string usage =
        "usage: mendrite-show [-o DIR] [-p PALETTE] PATCH [GRF ...]\n"
        "       mendrite-show [-o DIR] [-p PALETTE] GRF-FILE\n";
    // The second file is refused whether it exists, repeats the first or is missing, and also when
    // options stand between the two. The listing below shows that no output folder was made
    // either.
    const std::vector<std::string> cases[] = {
        {"tiles.grf", "other.grf"},
        {"-o", "out", "tiles.grf", "tiles.grf"},
        {"tiles.grf", "-o", "out", "missing.grf"},
    };
    for (const auto& args : cases) {
        Scratch s;
        s.write("tiles.grf", grf_file(every_kind()));
        s.write("other.grf", grf_file(every_kind()));
        const RunResult r = run_show(s, args);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), (std::vector<std::string>{"other.grf", "tiles.grf"}));
    }
}

TEST(ShowGrf, AFailureLeavesNoPage) {
    const struct {
        const char* name;
        std::function<void(const Scratch&)> setup;
        std::vector<std::string> args;
        std::string out_end;  // how the output ends
    } cases[] = {
        // After two full pages, so that two pages wait, written, to be put in place.
        {"a malformed record past the first pages",
         [](const Scratch& s) {
             // The 2500 good records take 1250 pairs of 16 bytes, 20000 in all, and the bad one
             // adds 16, hence position 20016. Its stated size of 12 leaves 4 bytes after the 8
             // header bytes, but its literal holds 5.
             std::vector<Bytes> records = many_sprites(2500);
             records.push_back(compressed_sprite_with_size(12, Bytes(7, 1), literal({1, 2, 3, 4, 5})));
             s.write("bad.grf", grf_file(records));
         },
         {"-o", "out", "bad.grf"},
         "2499   raw         2x1       0,0              12\n"
         "Oops, got too many bytes. How did that happen?\nSize is 4, len is 5 at GRF file pos 20016\n"
         "The error is in bad.grf, sprite 2500.\n"},
        {"a file cut inside a record",
         [](const Scratch& s) {
             const Bytes whole = grf_file(many_sprites(1200));
             // The last 6 bytes are the terminator, so cutting 12 also takes half of sprite 1199,
             // a 12-byte raw picture. Sprite 1198 is thus the last one listed.
             s.write("cut.grf", Bytes(whole.begin(), whole.end() - 12));
         },
         {"-o", "out", "cut.grf"}, "1198   pseudo      -         -                 4\n" +
                                       runs_past_end("cut.grf", "sprite 1199")},
        {"a file without its terminator",
         [](const Scratch& s) {
             const Bytes whole = grf_file(many_sprites(3));
             // Without the 6-byte terminator the file ends exactly between two records, so the
             // read that fails is the one for a sprite 3 that does not exist.
             s.write("open.grf", Bytes(whole.begin(), whole.end() - 6));
         },
         {"-o", "out", "open.grf"},
         "2      pseudo      -         -                 4\n" + runs_past_end("open.grf", "sprite 3")},
        {"a pseudo-sprite's data over the GRF file itself",
         [](const Scratch& s) { s.write("00000.bin", grf_file(many_sprites(3))); }, {"-o", ".", "00000.bin"},
         "0      pseudo      -         -                 4\nRefusing to overwrite " + shown_inside("./00000.bin") +
             ": it is one of the inputs\n"},
        {"a picture over the palette file",
         [](const Scratch& s) {
             s.write("tiles.grf", grf_file(many_sprites(3)));
             std::string raw;
             // A palette file of three bytes per colour, in the order red, green, blue. It bears
             // the name that sprite 1, the first picture, would be written to, so the run must
             // stop there and not replace its own input.
             for (const Rgb& c : dos_palette()) raw += {static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)};
             std::filesystem::create_directories(native_path(s.path("out")));
             s.write("out/00001.png", bytes_of(raw));
         },
         {"-p", "out/00001.png", "-o", "out", "tiles.grf"},
         "1      raw         2x1       0,0              12\nRefusing to overwrite " + shown_inside("out/00001.png") +
             ": it is one of the inputs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        c.setup(s);
        const RunResult r = run_show(s, c.args);
        // Without this check, output shorter than the expected ending would make the subtraction
        // below wrap around and substr throw.
        ASSERT_GE(r.out.size(), c.out_end.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.out_end.size()), c.out_end);
        EXPECT_EQ(r.status, 2);
        // The folder is the argument that follows "-o"; every case must therefore pass it as a
        // separate argument with a value after it.
        const std::string dir = c.args[std::find(c.args.begin(), c.args.end(), "-o") - c.args.begin() + 1];
        for (const std::string& name : files_under(s, dir)) {
            // Pictures and data only: no page, no file left half made.
            EXPECT_EQ(name.find("index"), std::string::npos) << name;
            EXPECT_NE(name[0], '.') << name;
        }
    }
}


#ifndef _WIN32
// Files still waiting to be put in place have names that begin with a dot, so this lists the
// unfinished ones.
std::vector<std::string> hidden_under(const Scratch& s, const std::string& dir) {
    std::vector<std::string> hidden;
    for (const std::string& name : files_under(s, dir))
        if (name[0] == '.') hidden.push_back(name);
    return hidden;
}

// Killed while a written page waits to be put in place, and while pictures are being
// written: every file not yet in place goes with the run.
TEST(ShowGrf, SigtermLeavesNoFileHalfMadeAndNoPage) {
    Scratch s;
    // At 49 bytes a line, 6000 sprites make about 294,000 bytes of table. A pipe of 65,536 bytes
    // is full after some 1,337 lines: past the first page of 1000, and long before the end of the
    // run.
    s.write("many.grf", grf_file(many_sprites(6000)));
    const std::string fifo = s.path("table");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Never read: once the pipe is full the run waits in its next line of the table,
    // well past the first page.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The reading end is opened before the tool starts, as opening a FIFO for writing waits for a
    // reader. O_NONBLOCK lets this open return although there is no writer yet.
    ASSERT_GE(reader, 0);
    RunOptions options;
    options.executable = MENDRITE_SHOW_EXE;
    options.stdout_path = fifo;
    const Running running = start_tool(s, {"-o", "out", "many.grf"}, options);
    // Full: within one buffer of standard output of the pipe's capacity, and still.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    int held = -1;
    // Polls every 50 ms, for 60 seconds at most, until five polls in a row find the pipe nearly
    // full and unchanged. With a capacity of 65,536, more than 49,152 bytes must be held; a change
    // in the amount starts the count again.
    for (int stable = 0, waited = 0; stable < 5 && waited < 1200; ++waited) {
        ::usleep(50 * 1000);
        int now = 0;
        ASSERT_EQ(::ioctl(reader, FIONREAD, &now), 0);
        stable = now == held && now > capacity - 16384 ? stable + 1 : 0;
        held = now;
    }
    // Checked before the signal is sent: if no hidden file existed yet, finding none afterwards
    // would prove nothing.
    EXPECT_FALSE(hidden_under(s, "out").empty()) << "no page waits to be put in place";
    ::kill(running.pid, SIGTERM);
    // The reader stays open until the tool has ended. Closing it sooner would break the pipe under
    // the blocked write, and the run could end for that reason and not from SIGTERM.
    const RunResult r = wait_tool(s, running);
    ::close(reader);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(hidden_under(s, "out"), std::vector<std::string>{});
    // The first page was complete when the signal came, yet it must not appear under its final
    // name, because the run did not finish.
    for (const std::string& name : files_under(s, "out")) EXPECT_EQ(name.find("index"), std::string::npos) << name;
}
#endif

}  // namespace
