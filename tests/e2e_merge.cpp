/*
 * Runs the merge tool end to end on GRF and SPT files built in a fresh Scratch folder, then
 * compares its output, its exit status and the files left behind. expected_progress predicts the
 * progress lines and expected_run puts them between the other messages for one patched file, so a
 * change of wording in the tool has to be repeated there. Status 1 means the run reached its end,
 * even with a section skipped, and status 2 means it stopped on an error. The error tests check
 * above all that the GRF file keeps its old bytes.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>

#include "harness.h"

namespace {

// The progress line as the user sees it: one print per change of the whole percentage,
// worked out from where each record ends in the old file.
std::string expected_progress(const std::vector<Bytes>& records, const std::vector<Entry>& entries) {
    // Entries must be in ascending order and name existing records, because end_of is indexed
    // without a range check. Positions come from the old file alone, so the size of a replacement
    // does not move the percentage.
    std::vector<int64_t> end_of;
    int64_t at = 0;
    for (const auto& r : records) end_of.push_back(at += static_cast<int64_t>(r.size()));
    // Six bytes follow the last record: the two-byte zero size that ends the sprites and a
    // four-byte trailer. Four records of 10 bytes make 40 + 6 = 46.
    const int64_t size = at + 6;
    std::string out;
    // No percentage is -1, so the first record prints a line even at 0%.
    int last = -1;
    // The division rounds down, so position 10 of 46 gives 21 and position 20 gives 43. With
    // thousands of small records, many calls land on the same percentage and print nothing.
    auto show = [&](int64_t position, size_t counter) {
        int percent = static_cast<int>(position * 100 / size);
        if (percent == last) return;
        char line[64];
        std::snprintf(line, sizeof line, "\rSprite%5zu  Done:%3d%%  \r", counter, percent);
        out += line;
        last = percent;
    };
    size_t next = 0;  // next old record
    // Old records before the entry are shown first, then the record it replaces, at its old end.
    // With next at 0, an entry for record 3 calls show with counters 1, 2, 3 and 4, as the counter
    // is one-based.
    for (const auto& e : entries) {
        for (; next < e.number; ++next) show(end_of[next], next + 1);
        show(end_of[next], next + 1);
        ++next;
    }
    // With no entries, this loop walks the whole file.
    for (; next < records.size(); ++next) show(end_of[next], next + 1);
    // Each record ends before size, so the percentage is still below 100 here and this call is
    // sure to print. The counter stays on the last record, which therefore can appear twice, as
    // "Sprite    4" does at 86% and 100% in the first test.
    show(size, records.size());
    return out;
}

// Covers one patched file, banner included. The banner comes once per run, so a test that expects
// a second file or a question first cuts it off with substr(kBanner.size()) and joins the pieces
// itself.
std::string expected_run(const std::vector<Bytes>& records, const std::vector<Entry>& entries,
                         const std::string& grf = "tiles.grf", const std::string& backup = "tiles.bak") {
    return kBanner + "Writing temporary file mendrite.tmp\n" + expected_progress(records, entries) + "\nDone\n" +
           "Renaming " + grf + " to " + backup + "\nRenaming mendrite.tmp to " + grf + "\nAll done!\n";
}

TEST(Merge, ProgressIsShownWhenTheWholePercentageChanges) {
    Scratch s;
    std::vector<Bytes> records(4, pseudo_sprite(Bytes(7, 1)));  // 10 bytes each, 46 in the file
    s.write("tiles.grf", grf_file(records));
    s.write("fix.spt", patch_for({{1, pseudo_sprite({2})}}));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    // The text is spelled out instead of built with expected_run, which keeps this test
    // independent of expected_progress. Ends at 10, 20, 30 and 40 of 46 bytes give 21, 43, 65 and
    // 86 percent.
    EXPECT_EQ(r.out, kBanner +
                         "Writing temporary file mendrite.tmp\n"
                         "\rSprite    1  Done: 21%  \r\rSprite    2  Done: 43%  \r\rSprite    3  Done: 65%  \r"
                         "\rSprite    4  Done: 86%  \r\rSprite    4  Done:100%  \r"
                         "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(r.status, 1);
}

// Each case compares the whole output and every byte of the new file and the backup. The cases
// move the replacements to the start, the middle and the end of the walk.
TEST(Merge, WritesEveryOldSpriteWithTheListedOnesSwapped) {
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        std::vector<Entry> entries;
        // Must stay four bytes long, since expected_progress counts on six bytes after the
        // records.
        Bytes trailer;
    };
    const auto records = sample_records(12);
    const Case cases[] = {
        {"entries 3 and 5", records, {{3, sample_sprite(103)}, {5, sample_sprite(105)}}, {0, 0, 0, 0}},
        {"entry 0", records, {{0, sample_sprite(200)}}, {0, 0, 0, 0}},
        {"the last sprite", records, {{11, sample_sprite(211)}}, {0, 0, 0, 0}},
        {"every sprite", records,
         [] {
             // The bound has to match the 12 sample records: one entry more would name a missing
             // sprite and make expected_progress read past end_of.
             std::vector<Entry> all;
             for (unsigned i = 0; i < 12; ++i) all.push_back({i, sample_sprite(300 + i)});
             return all;
         }(),
         {0, 0, 0, 0}},
        {"no entries", records, {}, {0, 0, 0, 0}},
        {"old trailer not carried over", records, {{2, sample_sprite(402)}}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"many small sprites", sample_records(3000, 7), {{0, sample_sprite(1)}, {1500, sample_sprite(2)}},
         {0, 0, 0, 0}},
        // Long enough after the last replacement to be walked on several threads.
        {"a long tail", sample_records(kLongTailRecords, 5), {{2, sample_sprite(3)}, {900, sample_sprite(4)}}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        const Bytes old = grf_file(c.records, c.trailer);
        s.write("tiles.grf", old);
        s.write("fix.spt", patch_for(c.entries));
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
        EXPECT_EQ(r.out, expected_run(c.records, c.entries));
        EXPECT_EQ(r.status, 1);
        // expected_merge is not given the old trailer, so the case with 0xDEADBEEF passes only if
        // the tool writes a trailer of its own. The backup must still hold the old one.
        EXPECT_EQ(s.read("tiles.grf"), expected_merge(c.records, c.entries));
        EXPECT_EQ(s.read("tiles.bak"), old);
        EXPECT_FALSE(s.exists("mendrite.tmp"));
    }
}

// The file to patch is found from the name in the patch, "tiles", with .grf added. The output is
// the same as when the file is named, with no question.
TEST(Merge, WithoutAGrfArgumentTheRecordedFileIsPatched) {
    Scratch s;
    const auto records = sample_records(5);
    s.write("tiles.grf", grf_file(records));
    s.write("fix.spt", patch_for({{2, sample_sprite(9)}}));
    RunResult r = run_tool(s, {"fix.spt"});
    EXPECT_EQ(r.out, expected_run(records, {{2, sample_sprite(9)}}));
    EXPECT_EQ(s.read("tiles.grf"), expected_merge(records, {{2, sample_sprite(9)}}));
}

// Sections and GRF arguments are paired by position: the first section goes to a.grf and the
// second to b.grf. Both files start out equal, so swapped sections would show in the merged bytes.
TEST(Merge, TwoSectionsGoToTwoFiles) {
    Scratch s;
    const auto records = sample_records(6);
    std::vector<Entry> first{{1, sample_sprite(50)}}, second{{4, sample_sprite(51)}};
    s.write("a.grf", grf_file(records));
    s.write("b.grf", grf_file(records));
    s.write("fix.spt", spt_file({spt_section(name_field("a"), first), spt_section(name_field("b"), second)}));
    RunResult r = run_tool(s, {"fix.spt", "a.grf", "b.grf"});
    // The second run text loses its banner because the tool prints it once, not once per file.
    EXPECT_EQ(r.out, expected_run(records, first, "a.grf", "a.bak") +
                         expected_run(records, second, "b.grf", "b.bak").substr(kBanner.size()));
    EXPECT_EQ(s.read("a.grf"), expected_merge(records, first));
    EXPECT_EQ(s.read("b.grf"), expected_merge(records, second));
}

// Names are compared without regard to case, so "tiles" matches TILES.GRF. The backup keeps the
// spelling of the argument and becomes TILES.bak.
TEST(Merge, NameInAnotherCaseRaisesNoQuestion) {
    Scratch s;
    const auto records = sample_records(4);
    s.write("TILES.GRF", grf_file(records));
    s.write("fix.spt", patch_for({{1, sample_sprite(60)}}));
    RunResult r = run_tool(s, {"fix.spt", "TILES.GRF"});
    EXPECT_EQ(r.out, expected_run(records, {{1, sample_sprite(60)}}, "TILES.GRF", "TILES.bak"));
}

// Ends without a newline, as the answer belongs on the same line. The tool adds "Y" itself under
// -y, but a typed answer comes through standard input and does not appear in the output.
const std::string kQuestion =
    "Warning, this SPT file was generated from tiles.GRF.\nAre you sure you want to apply it to other.grf? [Y/N] ";

// Only y and Yes among the typed answers apply the patch here. An empty line, the end of the input
// and an unknown word all count as no, so a run without anyone to answer changes nothing.
TEST(Merge, AMismatchedNameIsAskedAbout) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        bool applied;
        std::string after_question;
    };
    const Case cases[] = {
        {"-y", {"-y"}, "", true, "Y\n"},
        {"y", {}, "y\n", true, ""},
        {"Yes", {}, "Yes\n", true, ""},
        {"n", {}, "n\n", false, "Skipping file\n"},
        {"empty line", {}, "\n", false, "Skipping file\n"},
        {"end of input", {}, "", false, "Skipping file\n"},
        {"other word", {}, "sure\n", false, "Skipping file\n"},
    };
    const auto records = sample_records(4);
    const std::vector<Entry> entries{{1, sample_sprite(61)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        s.write("other.grf", grf_file(records));
        s.write("fix.spt", patch_for(entries));
        std::vector<std::string> args = c.args;
        // The options of the case stay in front of the two file names.
        args.insert(args.end(), {"fix.spt", "other.grf"});
        RunOptions options;
        options.input = c.input;
        RunResult r = run_tool(s, args, options);
        // A skipped file is not an error, so both outcomes end with status 1.
        EXPECT_EQ(r.status, 1);
        if (c.applied) {
            std::string run = expected_run(records, entries, "other.grf", "other.bak");
            EXPECT_EQ(r.out, kBanner + kQuestion + c.after_question + run.substr(kBanner.size()));
            EXPECT_EQ(s.read("other.grf"), expected_merge(records, entries));
        } else {
            EXPECT_EQ(r.out, kBanner + kQuestion + c.after_question);
            EXPECT_EQ(s.read("other.grf"), grf_file(records));
            // The full listing shows that a refusal leaves neither a backup nor a temporary file.
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "other.grf"}));
        }
    }
}

TEST(Merge, EachAnswerIsOneWholeLine) {
    // "yes" answers the first question only; the empty line then answers the second with no,
    // and the skipped section still leaves the third to be found.
    Scratch s;
    const auto records = sample_records(4);
    const std::vector<Entry> entries{{2, sample_sprite(70)}};
    for (const char* name : {"a.grf", "b.grf", "c.grf"}) s.write(name, grf_file(records));
    // The recorded name "x" matches none of the three files, so each section asks its own
    // question.
    s.write("fix.spt", spt_file({spt_section(name_field("x"), entries), spt_section(name_field("x"), entries),
                                 spt_section(name_field("x"), entries)}));
    RunOptions options;
    options.input = "yes\n\ny\n";
    RunResult r = run_tool(s, {"fix.spt", "a.grf", "b.grf", "c.grf"}, options);
    EXPECT_EQ(r.status, 1);
    // If an answer were a single character, the letters of "yes" would answer all three questions
    // and c.grf would stay unpatched.
    EXPECT_EQ(s.read("a.grf"), expected_merge(records, entries));
    EXPECT_EQ(s.read("b.grf"), grf_file(records));
    EXPECT_EQ(s.read("c.grf"), expected_merge(records, entries));
    // The next warning has to follow the skip message directly, which shows that no progress was
    // printed for b.grf.
    EXPECT_NE(r.out.find("apply it to b.grf? [Y/N] Skipping file\nWarning"), std::string::npos) << r.out;
}

// One refused run. With after_progress empty the output must equal the banner and message exactly;
// otherwise the two texts are matched separately, and the progress between them is left unchecked.
struct RefusedCase {
    const char* name;
    Bytes patch;
    std::vector<std::string> args;
    std::string message;  // what follows the banner
    // When set, `message` only begins what follows the banner: progress may come next,
    // and this comes after it.
    std::string after_progress = {};
    // The GRF file the folder holds before the run; none when empty.
    std::string grf = "tiles.grf";
};

// Some patches fail before the temporary file is begun and others in the middle of writing it.
// Either way the status is 2, the GRF file keeps its bytes and no backup appears.
TEST(Merge, BadPatchesLeaveTheGrfFileUntouched) {
    const auto records = sample_records(3);
    const std::string writing = "Writing temporary file mendrite.tmp\n";
    // Drops the last n bytes; n must not exceed the length.
    auto cut = [](Bytes b, size_t n) { return Bytes(b.begin(), b.end() - static_cast<ptrdiff_t>(n)); };
    // A section without entries, used only for its length, which is where the first entry starts.
    // The bad size is reported four bytes further on: two that precede the record and the two of
    // the zero size itself.
    const Bytes header = spt_section(name_field("tiles"), {});
    // Numbers must rise strictly, so a repeated 1 is refused like a 1 after 2. With three records
    // the valid numbers are 0 to 2, which makes 3 the first one past the end. The cases without a
    // GRF argument make the tool use the recorded name, and a control byte in it is shown as a
    // question mark.
    const RefusedCase cases[] = {
        {"numbers out of order", patch_for({{2, sample_sprite(1)}, {1, sample_sprite(2)}}), {"fix.spt", "tiles.grf"},
         writing, "Sprite numbers out of order in SPT file: 1 after 2\n"},
        {"number repeated", patch_for({{1, sample_sprite(1)}, {1, sample_sprite(2)}}), {"fix.spt", "tiles.grf"},
         writing, "Sprite numbers out of order in SPT file: 1 after 1\n"},
        {"number past the end", patch_for({{3, sample_sprite(1)}}), {"fix.spt", "tiles.grf"},
         writing, "tiles.grf has no sprite 3.\n"},
        {"number far past the end", patch_for({{65535, sample_sprite(1)}}), {"fix.spt", "tiles.grf"},
         writing, "tiles.grf has no sprite 65535.\n"},
        {"terminator as a replacement", patch_for({{1, Bytes{0, 0}}}), {"fix.spt", "tiles.grf"},
         writing, "\nBad sprite size 0 at GRF file pos " + std::to_string(header.size() + 2 + 2) + "\n"},
        {"patch cut inside a record", cut(patch_for({{1, sample_sprite(5)}}), 6), {"fix.spt", "tiles.grf"},
         writing, "Error while reading"},
        {"unsafe recorded name", patch_for({{1, sample_sprite(1)}}, "../tiles"), {"fix.spt"},
         "Unsafe file name in SPT file: ../tiles\n"},
        {"unsafe recorded name with control bytes", patch_for({{1, sample_sprite(1)}}, "a\\\x1b]0;b"), {"fix.spt"},
         "Unsafe file name in SPT file: a\\?]0;b\n"},
        {"drive in the recorded name", patch_for({{1, sample_sprite(1)}}, "c:tiles"), {"fix.spt"},
         "Unsafe file name in SPT file: c:tiles\n"},
        {"grf file missing", patch_for({{1, sample_sprite(1)}}), {"fix.spt", "tiles.grf", "-y"},
         "Can't open tiles.grf: " + missing_file_text() + "\n", /*after_progress=*/{}, /*grf=*/""},
        {"grf file named as the temporary file", patch_for({{1, sample_sprite(1)}}), {"-y", "fix.spt", "mendrite.tmp"},
         "Warning, this SPT file was generated from tiles.GRF.\n"
         "Are you sure you want to apply it to mendrite.tmp? [Y/N] Y\n"
         "Refusing to patch mendrite.tmp: it is the temporary file\n",
         /*after_progress=*/{}, /*grf=*/"mendrite.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        const Bytes old = grf_file(records);
        if (!c.grf.empty()) s.write(c.grf, old);
        s.write("fix.spt", c.patch);
        RunResult r = run_tool(s, c.args);
        EXPECT_EQ(r.status, 2);
        if (c.after_progress.empty()) {
            EXPECT_EQ(r.out, kBanner + c.message);
        } else {
            // The prefix is compared first, and the search below starts after it, so the error
            // text cannot be found inside the message.
            ASSERT_EQ(r.out.substr(0, kBanner.size() + c.message.size()), kBanner + c.message) << r.out;
            EXPECT_NE(r.out.find(c.after_progress, kBanner.size() + c.message.size()), std::string::npos) << r.out;
        }
        if (c.grf.empty())
            EXPECT_FALSE(s.exists("tiles.grf"));
        else
            EXPECT_EQ(s.read(c.grf), old);
        // Nothing is said here about mendrite.tmp, which in the last case is the GRF file itself.
        EXPECT_FALSE(s.exists("tiles.bak"));
    }
}

// The two paths have different names but lead to one file, so comparing names is not enough to
// refuse this run. The file itself has to be recognised.
TEST(Merge, AHardLinkToTheTemporaryFileIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "needs hard links, which this test cannot have on Windows";
#else
    Scratch s;
    s.write("mendrite.tmp", grf_file(sample_records(3)));
    // Needs mendrite.tmp to exist already. From here on, a write through either name would change
    // both.
    ASSERT_EQ(::link(s.path("mendrite.tmp").c_str(), s.path("tiles.grf").c_str()), 0);
    s.write("fix.spt", patch_for({{1, sample_sprite(1)}}));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out, kBanner + "Refusing to patch tiles.grf: it is the temporary file\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(sample_records(3)));
#endif
}

// Runs once with a leftover file and once with a symbolic link at the temporary path. Both must
// give the normal output and a correct merge, with nothing reported about what stood there.
TEST(Merge, WhateverStandsAtTheTemporaryPathIsReplacedNotWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which this test cannot have on Windows";
#else
    const auto records = sample_records(4);
    const std::vector<Entry> entries{{1, sample_sprite(80)}};
    for (bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "symbolic link" : "leftover file");
        Scratch s;
        s.write("tiles.grf", grf_file(records));
        s.write("fix.spt", patch_for(entries));
        s.write("victim", bytes_of("keep me"));
        // The link target is relative, so it resolves to victim in the same folder. Writing
        // through the link would overwrite "keep me". In the other case, leftover 0x77 bytes
        // behind the new data would make tiles.grf differ from the expected merge.
        if (as_link)
            ASSERT_EQ(::symlink("victim", s.path("mendrite.tmp").c_str()), 0);
        else
            s.write("mendrite.tmp", Bytes(100000, 0x77));
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
        EXPECT_EQ(r.out, expected_run(records, entries));
        EXPECT_EQ(s.read("tiles.grf"), expected_merge(records, entries));
        EXPECT_EQ(s.read("victim"), bytes_of("keep me"));
        EXPECT_FALSE(s.exists("mendrite.tmp"));
    }
#endif
}

// The name on screen and the name on disk differ on purpose: the byte 0x01 is printed as a
// question mark, while the merged file and its backup keep the real byte.
TEST(Merge, PathsMadeFromTheRecordedNameAreShownSafely) {
#ifdef _WIN32
    GTEST_SKIP() << "needs control characters in file names, which this test cannot have on Windows";
#else
    Scratch s;
    const auto records = sample_records(3);
    const std::vector<Entry> entries{{0, sample_sprite(90)}};
    // The hex escape ends before the "l", which is not a hex digit. A letter from a to f in that
    // place would be taken into the escape.
    s.write("ti\x01les.grf", grf_file(records));
    s.write("fix.spt", patch_for(entries, "ti\x01les"));
    RunResult r = run_tool(s, {"fix.spt"});
    EXPECT_EQ(r.out, expected_run(records, entries, "ti?les.grf", "ti?les.bak"));
    EXPECT_EQ(s.read("ti\x01les.grf"), expected_merge(records, entries));
    EXPECT_EQ(s.read("ti\x01les.bak"), grf_file(records));
#endif
}

// The output is compared whole, so even a single progress line before the read error fails the
// test.
TEST(Merge, AnEmptyGrfFileFailsBeforeAnyProgress) {
    Scratch s;
    s.write("tiles.grf", {});
    s.write("fix.spt", patch_for({{0, sample_sprite(1)}}));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out, kBanner + "Writing temporary file mendrite.tmp\n" + short_read(1, 0));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), Bytes{});
}

// A limit on file size makes the tool's write fail at a chosen stage. The old file and the absence
// of a backup show that renaming starts only after the temporary file is complete.
TEST(Merge, AFailedWriteOfTheTemporaryFileKeepsTheGrfFile) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit, which this test cannot have on Windows";
#else
    const std::vector<Entry> entries{{1, sample_sprite(1)}};
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        std::string failure;
    };
    // The first case fails when buffered data is written at the end and names the file; the other
    // two fail while records are still being copied and give a different message.
    const Case cases[] = {
        // Smaller than the write buffer, larger than the limit: the last write fails.
        {"at the end", sample_records(4500), "Error while writing mendrite.tmp: File too large\n"},
        {"on the way", sample_records(20000), "Error while writing, wanted "},
        {"in a tail walked on several threads", long_tail_records(), "Error while writing, wanted "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        const Bytes old = grf_file(c.records);
        s.write("tiles.grf", old);
        s.write("fix.spt", patch_for(entries));
        RunOptions options;
        // There are at most 101 progress lines of about 26 characters, so the output stays near 3
        // KiB.
        options.file_size_limit = 64 * 1024;  // standard output fits under it too
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"}, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(c.failure), std::string::npos) << r.out;
        // The newline matters: progress lines contain "Done:" and may well be present, while
        // "Done" at a line end is printed only after a full write.
        EXPECT_EQ(r.out.find("Done\n"), std::string::npos);
        EXPECT_EQ(s.read("tiles.grf"), old);
        EXPECT_FALSE(s.exists("tiles.bak"));
    }
#endif
}

// The overrunning chunk ends the record alone, or deep in a long one with many bytes after
// it in the read buffer, where the walk goes by blocks of chunks.
TEST(Merge, AnOverrunningChunkIsWrittenBeforeTheRunEnds) {
    Bytes long_chunks;
    // Each round unpacks to 3 + 4 = 7 bytes, so 40 rounds fill 280.
    for (unsigned i = 0; i < 40; ++i) long_chunks = long_chunks + backref(3) + literal({1, 2, 3, 4});
    // The declared size includes 8 bytes that do not come from chunks. Size 10 leaves 2 bytes for
    // a literal of 3, and 8 + 280 + 2 also leaves 2 once the long part is unpacked, so both cases
    // report "Size is 2, len is 3".
    const struct {
        const char* name;
        Bytes bad;
        Bytes after;
    } cases[] = {
        {"alone", compressed_sprite_with_size(10, Bytes(7, 3), literal({4, 5, 6})), Bytes(6, 0)},
        {"deep in a long record",
         compressed_sprite_with_size(8 + 40 * 7 + 2, Bytes(7, 3), long_chunks + literal({4, 5, 6})),
         sample_sprite(4) + Bytes(600, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        const Bytes good = sample_sprite(2);
        s.write("tiles.grf", good + c.bad + c.after);
        // Entry 5 lies beyond the bad record, which is number 1, so the tool meets that record
        // while copying old sprites and not as a replacement.
        s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{5, sample_sprite(3)}})}));
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
        // The reported position is just past the overrunning chunk, not at its start.
        const std::string position = std::to_string(good.size() + c.bad.size());
        EXPECT_NE(r.out.find("\nOops, got too many bytes. How did that happen?\nSize is 2, len is 3 at GRF file pos " +
                             position + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 2);
        // The temporary file stays after this error and ends with the complete bad chunk. Nothing
        // from after it may have been written.
        EXPECT_EQ(s.read("mendrite.tmp"), good + c.bad);
        EXPECT_EQ(s.read("tiles.grf"), good + c.bad + c.after);
    }
}

}  // namespace
