/*
 * Runs the built program in scratch folders and checks its printed text, exit status and the files
 * it leaves. Status 2 means there was no patch to open, while usage, listings, skipped files and
 * applied patches end with 1. The plain tests pass a patch file as an argument. The SelfContained
 * tests first call make, which builds an executable with a patch inside and points options at it,
 * so make has to come before run_tool.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"

namespace {

// One section recorded for "tiles" that replaces sprite 1, so a listing reads "Sprites in file:
// 1".
const Bytes kTiles = spt_file({spt_section(name_field("tiles"), {{1, pseudo_sprite({7, 7})}})});
const std::vector<Bytes> kSprites{pseudo_sprite({1}), pseudo_sprite({2}), pseudo_sprite({3})};

TEST(Startup, WithoutArgumentsThereIsNoPatch) {
    Scratch s;
    RunResult r = run_tool(s, {});
    EXPECT_EQ(r.out, kBanner + "No SPT file specified!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
}

TEST(Startup, HelpAndUnknownOptionsShowTheUsage) {
    Scratch s;
    RunResult help = run_tool(s, {"-h"});
    EXPECT_EQ(help.out, kBanner + kUsage);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 1);

    RunResult unknown = run_tool(s, {"-x", "fix.spt"});
    EXPECT_EQ(unknown.out, kBanner + kUsage);
#ifdef _WIN32
    EXPECT_NE(unknown.err.find("-- x"), std::string::npos) << unknown.err;  // MinGW's own wording
#else
    EXPECT_EQ(unknown.err, std::string(MENDRITE_EXE) + ": invalid option -- 'x'\n");
#endif
    EXPECT_EQ(unknown.status, 1);
}

TEST(Startup, OptionsMayFollowTheFileArguments) {
    Scratch s;
    s.write("a.spt", kTiles);
    s.write("b.grf", grf_file(kSprites));
    RunResult r = run_tool(s, {"a.spt", "b.grf", "-y"});
    // b.grf is not the recorded name, so the question is raised, and the Y after it comes from -y.
    // That shows the option was honoured although it stands behind both files.
    EXPECT_NE(r.out.find("Are you sure you want to apply it to b.grf? [Y/N] Y\nWriting temporary file"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("b.grf"), expected_merge(kSprites, {{1, pseudo_sprite({7, 7})}}));
}

TEST(Startup, DoubleDashEndsTheOptions) {
    Scratch s;
    RunResult r = run_tool(s, {"-l", "--", "-y"});
    // After "--" the text -y is a patch name, and opening it fails. The -l before it still counts
    // as an option.
    EXPECT_EQ(r.out, kBanner + "Can't open -y: " + missing_file_text() + "\n");
    EXPECT_EQ(r.status, 2);
}

TEST(Startup, PosixlyCorrectStopsAtTheFirstFileArgument) {
    Scratch s;
    s.write("fix.spt", kTiles);
    RunResult permuted = run_tool(s, {"fix.spt", "-l"});
    EXPECT_EQ(permuted.out, kBanner + "Generated from: tiles.grf\nSprites in file: 1\n");
    EXPECT_EQ(permuted.status, 1);

    // Now the option is the GRF argument, whose name does not fit; the empty input says no.
    RunOptions posix;
    // With this variable set, option parsing ends at fix.spt, so the next argument is taken as the
    // GRF file even when it starts with a dash.
    posix.env = {"POSIXLY_CORRECT=1"};
    for (const std::string option : {"-l", "--version"}) {
        SCOPED_TRACE(option);
        RunResult strict = run_tool(s, {"fix.spt", option}, posix);
        EXPECT_EQ(strict.out, kBanner +
                                  "Warning, this SPT file was generated from tiles.GRF.\n"
                                  "Are you sure you want to apply it to " + option + "? [Y/N] Skipping file\n");
        EXPECT_EQ(strict.status, 1);
    }
}

#ifdef _WIN32
const char* const kPatchMe = "patch-me.exe";
#else
const char* const kPatchMe = "patch-me";
#endif

// A copy of the built executable carrying a patch, as a patch author ships it.
class SelfContained : public ::testing::Test {
protected:
    // The patch goes to the first 0xC0 << B past the image; `skew` is then added to the
    // marker's B, so that the marker misses the patch.
    void make(const Bytes& body, unsigned skew = 0) {
        Bytes exe = read_file(MENDRITE_EXE);
        // The smallest b for which 0xC0 << b reaches the end of the image. An image of 100000
        // bytes gives b = 10, because 192 << 9 is 98304 and falls short, while 192 << 10 is
        // 196608.
        unsigned b = 0;
        while ((size_t{0xC0} << b) < exe.size()) ++b;
        Bytes packed = self_contained(exe, body, 0xC0, b);
        // Only the marker's B byte changes and the patch stays where it was packed. A skew of 1
        // doubles the offset the marker points to.
        packed.at(marker_block_at(packed) + 3) = static_cast<unsigned char>(b + skew);
        s.write(kPatchMe, packed);
#ifndef _WIN32
        ::chmod(s.path(kPatchMe).c_str(), 0755);
#endif
        options.executable = s.path(kPatchMe);
    }
    Scratch s;
    RunOptions options;
};

const Bytes kTwoSections =
    spt_file({spt_section(name_field("tiles"), {{0, pseudo_sprite({9})}, {2, pseudo_sprite({8, 8})}}),
              spt_section(name_field("trees"), {{1, pseudo_sprite({6})}})});

TEST_F(SelfContained, ListsItsOwnSections) {
    make(kTwoSections);
    RunResult r = run_tool(s, {"-l"}, options);
    EXPECT_EQ(r.out, kBanner +
                         "Generated from: tiles.grf\nSprites in file: 0, 2\n"
                         "Generated from: trees.grf\nSprites in file: 1\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(SelfContained, UsageOffersOnlyTheGrfFile) {
    make(kTwoSections);
    RunResult r = run_tool(s, {"-h"}, options);
    EXPECT_EQ(r.out, kBanner + kSelfUsage);
    EXPECT_EQ(r.status, 1);
}

TEST_F(SelfContained, AnswersHelpAndVersionAsMendriteDoes) {
    make(kTwoSections);
    s.write("tiles.grf", grf_file(kSprites));
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, kBanner + kSelfUsage},
        {{"--version"}, kBanner},
        {{"-y", "--version"}, kBanner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = run_tool(s, c.args, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1);
        // The GRF file bears the recorded name, so a run that went on to patch would have found
        // it.
        EXPECT_EQ(s.read("tiles.grf"), grf_file(kSprites)) << "nothing is applied";
    }
}

TEST_F(SelfContained, AppliesItsSectionsToTheirFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string first_grf;  // where the first section goes; the second goes to trees.grf
        std::string first_backup;
    };
    const Case cases[] = {
        {"no file argument: the recorded files", {"-y"}, "tiles.grf", "tiles.bak"},
        {"one argument names the first section's file", {"Tiles.GRF"}, "Tiles.GRF", "Tiles.bak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This has to come before make, which writes the executable into the folder and stores its
        // path in options.
        s = Scratch();  // a fresh folder for each case
        make(kTwoSections);
        s.write(c.first_grf, grf_file(kSprites));
        s.write("trees.grf", grf_file(kSprites));
        RunResult r = run_tool(s, c.args, options);
        // The second case passes no -y and still applies: Tiles.GRF differs from the recorded name
        // only in case, which raises no question.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(s.read(c.first_grf),
                  expected_merge(kSprites, {{0, pseudo_sprite({9})}, {2, pseudo_sprite({8, 8})}}));
        EXPECT_EQ(s.read("trees.grf"), expected_merge(kSprites, {{1, pseudo_sprite({6})}}));
        EXPECT_EQ(s.read(c.first_backup), grf_file(kSprites));
    }
}

TEST_F(SelfContained, MarkerThatMissesTheMagicIsNoMarker) {
    make(kTwoSections, 1);  // past the end of the file
    s.write("fix.spt", kTiles);
    RunResult r = run_tool(s, {"-l", "fix.spt"}, options);
    EXPECT_EQ(r.out, kBanner + "Generated from: tiles.grf\nSprites in file: 1\n");
    EXPECT_EQ(r.status, 1);
    // Without a valid marker the same executable shows the ordinary usage, not the self-contained
    // one.
    RunResult help = run_tool(s, {"-h"}, options);
    EXPECT_EQ(help.out, kBanner + kUsage);
}

}  // namespace
