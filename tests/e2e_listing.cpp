/*
 * Runs the tool end to end with -l on patch files built in memory and compares its whole standard
 * output, and usually its exit status, with exact text. The common path is that list() writes the
 * bytes to fix.spt in a Scratch directory, runs the tool there and returns a RunResult.
 * Well-formed patches are expected to end with status 1 and broken or missing ones with status 2,
 * so the status alone tells a finished listing from a failed one.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Rewrites fix.spt on every call, so one Scratch can serve several runs in a row. The grf_args go
// after the patch name on the command line, and nothing here creates the files they name.
RunResult list(const Scratch& s, const Bytes& patch, std::vector<std::string> grf_args = {}) {
    s.write("fix.spt", patch);
    std::vector<std::string> args{"-l", "fix.spt"};
    args.insert(args.end(), grf_args.begin(), grf_args.end());
    return run_tool(s, args);
}

// The number also picks the sprite's content, and the order and duplicates of the input are kept
// because the listing depends on them. An empty list gives a section with a name but no entries.
Bytes section_with_numbers(const std::vector<unsigned>& numbers, const std::string& name = "tiles") {
    std::vector<Entry> entries;
    for (unsigned n : numbers) entries.push_back({n, sample_sprite(n)});
    return spt_section(name_field(name), entries);
}

TEST(Listing, TheFormatsOwnExampleFile) {
    Scratch s;
    // After the magic come version 1, a count of 1, a name length of 6 that includes the NUL, and
    // sprite number 3. The size 0x0A is 10: 8 header bytes plus 2 pixels unpacked, although the
    // packed data 02 0F 0F takes 3 bytes. Four zero bytes end the list.
    const Bytes example{0xAD, 0x49, 0xFB, 0x67, 0x01, 0x00, 0x01, 0x00, 0x06, 0x74, 0x69, 0x6C,
                        0x65, 0x73, 0x00, 0x03, 0x00, 0x0A, 0x00, 0x09, 0x01, 0x02, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x02, 0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(example.size(), 34u);
    RunResult r = list(s, example);
    EXPECT_EQ(r.out, kBanner + "Generated from: tiles.grf\nSprites in file: 3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST(Listing, NumbersPrintAsRanges) {
    struct Case {
        std::vector<unsigned> numbers;
        const char* shown;
    };
    // A range grows only while the next number is exactly one higher, and the file's order is
    // kept. So 5, 6, 5 gives "5-6, 5", while the repeat 5, 5 and the falling 9, 8, 7 stay
    // separate. The case with 65535 covers the top of the 16-bit range.
    const Case cases[] = {
        {{1145, 1146, 1147, 1148, 1149, 1150}, "1145-1150"},
        {{5, 7, 8}, "5, 7-8"},
        {{5, 6, 5}, "5-6, 5"},
        {{5, 5}, "5, 5"},
        {{}, "No sprites."},
        {{0}, "0"},
        {{0, 1, 3, 65534, 65535}, "0-1, 3, 65534-65535"},
        {{9, 8, 7}, "9, 8, 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Scratch s;
        RunResult r = list(s, spt_file({section_with_numbers(c.numbers)}));
        EXPECT_EQ(r.out, kBanner + "Generated from: tiles.grf\nSprites in file: " + c.shown + "\n");
        EXPECT_EQ(r.status, 1);
    }
}

// Two arguments for three sections, neither of them an existing file, must change nothing: the
// printed names come from the patch. The final directory check shows that the run creates no files
// either.
TEST(Listing, EverySectionHasItsBlockAndTakesAGrfArgumentUnopened) {
    Scratch s;
    Bytes patch = spt_file({section_with_numbers({1, 2}), section_with_numbers({4}, "trees"),
                            section_with_numbers({}, "roads")});
    RunResult r = list(s, patch, {"missing1.grf", "missing2.grf"});
    EXPECT_EQ(r.out, kBanner +
                         "Generated from: tiles.grf\nSprites in file: 1-2\n"
                         "Generated from: trees.grf\nSprites in file: 4\n"
                         "Generated from: roads.grf\nSprites in file: No sprites.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});
}

TEST(Listing, HowTheListOfSectionsEnds) {
    struct Case {
        const char* name;
        Bytes patch;
    };
    const Bytes one = section_with_numbers({3});
    // Once a section has been read, anything but the magic ends the list without an error, even a
    // partial mark or none. In the last case "junk" stands where the next magic would be, so the
    // valid section with sprite 7 behind it is not listed.
    const Case cases[] = {
        {"zero end mark", one + Bytes{0, 0, 0, 0}},
        {"any other four bytes", one + Bytes{0xAD, 0x49, 0xFB, 0x68}},
        {"no end mark", one},
        {"a short end mark", one + Bytes{0xAD, 0x49}},
        {"data after the end mark", one + bytes_of("junkjunk") + section_with_numbers({7})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        RunResult r = list(s, c.patch);
        EXPECT_EQ(r.out, kBanner + "Generated from: tiles.grf\nSprites in file: 3\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Listing, VersionsAndNameFields) {
    Scratch s;
    RunResult v0 = list(s, spt_file({spt_section(name_field("old"), {{2, pseudo_sprite({1})}}, 0)}));
    EXPECT_EQ(v0.out, kBanner + "Generated from: old.grf\nSprites in file: 2\n");

    // A name length of 0 is accepted and leaves just the extension.
    RunResult empty = list(s, spt_file({spt_section({}, {{2, pseudo_sprite({1})}})}));
    EXPECT_EQ(empty.out, kBanner + "Generated from: .grf\nSprites in file: 2\n");

    std::string long_name(199, 'n');
    RunResult long_field = list(s, spt_file({spt_section(name_field(long_name), {{2, pseudo_sprite({1})}})}));
    EXPECT_EQ(long_field.out, kBanner + "Generated from: " + long_name + ".grf\nSprites in file: 2\n");

    // A full field without its NUL ends after its last byte.
    std::string full(255, 'f');
    RunResult no_nul = list(s, spt_file({spt_section(bytes_of(full), {{2, pseudo_sprite({1})}})}));
    EXPECT_EQ(no_nul.out, kBanner + "Generated from: " + full + ".grf\nSprites in file: 2\n");

    // Bytes after the NUL are not part of the name.
    RunResult after_nul = list(s, spt_file({spt_section(bytes_of(std::string("ab\0cd", 5)), {})}));
    EXPECT_EQ(after_nul.out, kBanner + "Generated from: ab.grf\nSprites in file: No sprites.\n");

    // The escape, delete and tab bytes must each come out as a question mark, so a name cannot
    // send control sequences to the terminal; the printable "[2J" stays.
    RunResult control = list(s, spt_file({spt_section(name_field("a\x1b[2Jb\x7f\tc\xe9"), {})}));
#ifdef _WIN32
    // Read as Windows reads a name that is not UTF-8: in the ANSI code page, 1252 under Wine.
    const std::string e_acute = "\xC3\xA9";
#else
    const std::string e_acute = "\xe9";
#endif
    EXPECT_EQ(control.out, kBanner + "Generated from: a?[2Jb??c" + e_acute + ".grf\nSprites in file: No sprites.\n");
}

TEST(Listing, FailuresEndWithTheirMessage) {
    const Bytes magic{0xAD, 0x49, 0xFB, 0x67};
    // What the listing of an entry with number 3 and an empty source name prints first.
    const std::string listed = "Generated from: .grf\nSprites in file: 3";
    // The message is everything expected after the banner, including any part of the listing
    // printed before the failure.
    struct Case {
        const char* name;
        Bytes patch;
        std::string message;
    };
    // Numbers are read a byte at a time, so half a version still reports 1 wanted and 0 got, while
    // a name is read as a block: 6 wanted, 3 got. Positions count the bytes consumed so far. The
    // first sprite size starts at 12 (4 magic, 2 version, 2 count, 1 length, 1 name, 2 number), so
    // the bad record stops at 12 + 3 = 15. The overrun stops at 12 + 3 + 7 + 2 = 24, where size 9
    // less 8 header bytes leaves room for 1 byte but the back reference copies 2.
    const Case cases[] = {
        {"empty file", {}, "This is not a SPT file.\n"},
        {"no magic", bytes_of("GRF!and more"), "This is not a SPT file.\n"},
        {"magic cut", {0xAD, 0x49, 0xFB}, "This is not a SPT file.\n"},
        {"version 2", magic + le16(2), "This is a SPT file version 2, I don't know how to handle that.\n"},
        {"version 65535", magic + le16(65535) + le16(1),
         "This is a SPT file version 65535, I don't know how to handle that.\n"},
        {"no version", magic, short_read(1, 0)},
        {"version cut", magic + Bytes{1}, short_read(1, 0)},
        {"no count", magic + le16(1), short_read(1, 0)},
        {"no name length", magic + le16(1) + le16(1), short_read(1, 0)},
        {"name cut", magic + le16(1) + le16(1) + Bytes{6} + bytes_of("til"),
         short_read(6, 3)},
        {"no sprite number", magic + le16(1) + le16(2) + Bytes{1, 0} + le16(3) + pseudo_sprite({1}),
         listed + short_read(1, 0)},
        {"sprite number cut", magic + le16(1) + le16(2) + Bytes{1, 0} + le16(3) + pseudo_sprite({1}) + Bytes{4},
         listed + short_read(1, 0)},
        {"record cut", magic + le16(1) + le16(1) + Bytes{1, 0} + le16(3) + Bytes{0x04, 0x00, 0xFF, 1},
         listed + short_read(4, 1)},
        {"bad record", magic + le16(1) + le16(1) + Bytes{1, 0} + le16(3) + Bytes{0x05, 0x00, 0x01},
         listed + "\nBad sprite size 5 at GRF file pos 15\n"},
        {"record overruns", magic + le16(1) + le16(1) + Bytes{1, 0} + le16(3) +
                                compressed_sprite_with_size(9, Bytes(7, 0), backref(2)),
         listed + "\nOops, got too many bytes. How did that happen?\nSize is 1, len is 2 at GRF file pos 24\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        RunResult r = list(s, c.patch);
        EXPECT_EQ(r.out, kBanner + c.message);
        EXPECT_EQ(r.status, 2);
    }
}

TEST(Listing, PatchFileThatCannotBeOpened) {
    Scratch s;
    // Calls run_tool directly because list() would create the patch file first.
    RunResult r = run_tool(s, {"-l", "nope.spt"});
    EXPECT_EQ(r.out, kBanner + "Can't open nope.spt: " + missing_file_text() + "\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
