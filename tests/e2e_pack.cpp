/*
 * Runs mendrite-pack on small patches and checks the executables it makes, byte for byte where the
 * layout matters, and its refusals by message and status. The expected image is built here from
 * the same executable and patch with self_contained, at the start that marker_start_for picks for
 * the executable's size. The first test also runs the result, to show that the appended patch is
 * found and applied. Tests work in Scratch folders and share one patch of two sections, whose
 * order decides what is printed and which section a single named file gets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "patch/self_contained.h"
#include "harness.h"

namespace {

// Four sprites, numbered from 0, so the entries below for 0, 2 and 3 all replace sprites that
// exist.
const std::vector<Bytes> kSprites{sample_sprite(1), sample_sprite(2), sample_sprite(3), sample_sprite(4)};
const std::vector<Entry> kTiles{{0, sample_sprite(60)}, {3, sample_sprite(63)}};
const std::vector<Entry> kTrees{{2, sample_sprite(62)}};
// The tiles section must stay first: the expected listings name it first, and a file named on the
// command line gets its sprites.
const Bytes kPatch = spt_file({spt_section(name_field("tiles"), kTiles), spt_section(name_field("trees"), kTrees)});

#ifdef _WIN32
// The output's name when no -o is given: fix.spt without its extension, with .exe on Windows.
const char* const kPacked = "fix.exe";
#else
const char* const kPacked = "fix";
#endif

// Puts -e with the mendrite under test before the caller's arguments, so a later -e in `args` has
// to win over it. Tests that need their own options or no default -e call run_tool directly.
RunResult pack(const Scratch& s, std::vector<std::string> args) {
    RunOptions options;
    options.executable = MENDRITE_PACK_EXE;
    args.insert(args.begin(), {"-e", MENDRITE_EXE});
    return run_tool(s, args, options);
}

TEST(Pack, MakesAPatchThatAppliesItself) {
    Scratch s;
    s.write("fix.spt", kPatch);
    RunResult packed = pack(s, {"fix.spt"});
    ASSERT_EQ(packed.status, 0) << packed.out;
    // Compares only what precedes "Wrote", because the rest of the output depends on the size of
    // the mendrite that was copied.
    EXPECT_EQ(packed.out.substr(0, packed.out.find("Wrote")),
              "Generated from: tiles.grf\nSprites in file: 0, 3\nGenerated from: trees.grf\nSprites in file: 2\n");
#ifndef _WIN32
    // The copy must keep the mode of its source, execute permission included, or it could not be
    // run below.
    struct stat built, made;
    ASSERT_EQ(::stat(MENDRITE_EXE, &built), 0);
    ASSERT_EQ(::stat(s.path(kPacked).c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, built.st_mode & 07777);
#endif

    // The smallest A << B past the image, and the marker where the format puts it.
    Bytes image = s.read(kPacked);
    Bytes exe = read_file(MENDRITE_EXE);
    MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
    // The whole file is compared, so a changed byte in the copied program fails as surely as a
    // misplaced patch.
    EXPECT_EQ(image, self_contained(exe, kPatch, start.a, start.b));

    RunOptions self;
    self.executable = s.path(kPacked);
    RunResult usage = run_tool(s, {"-h"}, self);
    // A packed program takes no patch argument, so its usage offers only an optional GRF file.
    EXPECT_NE(usage.out.find("    Mendrite [options] [<GRF-File>]\n"), std::string::npos) << usage.out;

    s.write("tiles.grf", grf_file(kSprites));
    s.write("trees.grf", grf_file(kSprites));
    // Without arguments, each section goes to the file it names. Status 1 is mendrite's completed
    // run, not a failure.
    RunResult applied = run_tool(s, {}, self);
    EXPECT_EQ(applied.status, 1) << applied.out;
    EXPECT_EQ(s.read("tiles.grf"), expected_merge(kSprites, kTiles));
    EXPECT_EQ(s.read("trees.grf"), expected_merge(kSprites, kTrees));

    s.write("other.grf", grf_file(kSprites));
    RunOptions yes = self;
    yes.input = "y\n";
    RunResult named = run_tool(s, {"other.grf"}, yes);
    EXPECT_EQ(named.status, 1) << named.out;
    // Only the tiles section is applied: sprites 0 and 3 change, while sprite 2, which the trees
    // section would replace, stays as it was.
    EXPECT_EQ(s.read("other.grf"), expected_merge(kSprites, kTiles));
}

// The sanitizers' runtime reserves far more address space than any limit here allows.
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a preprocessor without __has_feature could
// not parse the call, even behind a defined() check in the same condition.
#define SANITIZED 1
#endif
#endif

#if !defined(_WIN32) && !defined(SANITIZED)
// An executable to copy that cannot be held in the memory the run may take: the run ends
// as every program ends without memory, and writes nothing.
TEST(Pack, WithoutMemoryEndsWithItsMessage) {
    Scratch s;
    s.write("fix.spt", kPatch);
    // 64 MiB, twice the 32 MiB the run may take, so the copy cannot fit whatever else the program
    // uses.
    Bytes large(64 << 20, 0);
    large[0] = 'M';
    large[1] = 'Z';
    s.write("large.exe", large);
    RunOptions options;
    options.executable = MENDRITE_PACK_EXE;
    options.memory_limit = 32 << 20;
    const RunResult r = run_tool(s, {"-e", "large.exe", "-o", "fix", "fix.spt"}, options);
    EXPECT_EQ(r.out, "Out of memory.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "large.exe"}));
}
#endif

// A start is A << B with A at most 255, so beyond 255 only multiples of a growing power of two can
// be reached. A start equal to the size is allowed, as it is the first byte after the image.
TEST(Pack, MarkerStartIsTheSmallestPastTheImage) {
    struct Case {
        int64_t size;
        int64_t start;
    };
    // 257 needs steps of 2 and becomes 129 << 1 = 258; 1011 needs steps of 4 and becomes 253 << 2
    // = 1012. One byte past 1 << 20 = 128 << 13, the next start is 129 << 13, a whole 8192
    // further.
    const Case cases[] = {{1, 1}, {255, 255}, {256, 256}, {257, 258}, {1000, 1000}, {1011, 1012},
                          {0x3000, 0x3000}, {1 << 20, 1 << 20}, {(1 << 20) + 1, (1 << 20) + (1 << 13)}};
    for (const auto& c : cases) {
        MarkerStart start = marker_start_for(c.size);
        EXPECT_LE(start.a, 255u);
        EXPECT_EQ(marker_start(start.a, start.b), c.start) << c.size;
    }
}

TEST(Pack, RefusesAnInvalidPatchWithTheReadersMessage) {
    Scratch s;
    s.write("bad.spt", bytes_of("nothing of a patch"));
    RunResult r = pack(s, {"bad.spt"});
    EXPECT_EQ(r.out, "This is not a SPT file.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(s.exists("bad"));

    // Only the end is missing, so the file still begins as a patch and fails later than bad.spt
    // does, with a read error in place of "not a SPT file".
    Bytes cut(kPatch.begin(), kPatch.end() - 9);
    s.write("cut.spt", cut);
    RunResult c = pack(s, {"cut.spt"});
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.out.find("Error while reading"), std::string::npos) << c.out;
    EXPECT_FALSE(s.exists("cut"));
}

TEST(Pack, NamesAndRefusals) {
    Scratch s;
    s.write("fix.spt", kPatch);
    EXPECT_EQ(pack(s, {"-o", "patched-tiles", "fix.spt"}).status, 0);
    EXPECT_TRUE(s.exists("patched-tiles"));
    s.write("noext", kPatch);
    RunResult r = pack(s, {"noext"});
    EXPECT_EQ(r.out, "Name the output with -o: noext does not end in .spt\n");
    EXPECT_EQ(r.status, 2);
    // The executable is itself an output of this test; packing it again would give one program two
    // patches.
    RunResult again = pack(s, {"-e", s.path("patched-tiles"), "-o", "twice", "fix.spt"});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.out.find("already carries a patch"), std::string::npos) << again.out;
    // pack() still passes -e here, so what the usage error answers is the missing patch.
    RunResult usage = pack(s, {});
    EXPECT_EQ(usage.out, "usage: mendrite-pack [-f] [-e EXECUTABLE] [-o OUTPUT] PATCH.spt\n");
    EXPECT_EQ(usage.status, 2);
}

// Only a mendrite is copied, known by the mark every build of it carries: another
// program with a patch appended would apply nothing.
TEST(Pack, CopiesOnlyAMendrite) {
    // Starts with the platform's executable magic, so that "tool" and "marked" below differ only
    // in the mark.
    Bytes head(64, 0);
#ifdef _WIN32
    head[0] = 'M';
    head[1] = 'Z';
#else
    std::copy(std::begin(kElfMagic), std::end(kElfMagic), head.begin());
#endif
    Bytes mark;
    // The table holds the mark with every bit inverted. ~ works on an int, so the cast is needed
    // to keep just the low byte: 0x0F gives 0xF0.
    for (unsigned char c : kMarkComplement) mark.push_back(static_cast<unsigned char>(~c));
    const Bytes marked = head + mark + Bytes(100, 0);
    // Worked out from the small marked file, not from the real mendrite, as that is what gets
    // copied.
    const MarkerStart start = marker_start_for(static_cast<int64_t>(marked.size()));
    auto refused = [](const std::string& path) { return path + " is not a mendrite executable\n"; };
    struct Case {
        std::string executable;
        std::string out;
        int status;
    };
    std::vector<Case> cases = {
        {MENDRITE_PACK_EXE, refused(MENDRITE_PACK_EXE), 2},
        {MENDRITE_DIFF_EXE, refused(MENDRITE_DIFF_EXE), 2},
#ifdef MENDRITE_SHOW_EXE
        {MENDRITE_SHOW_EXE, refused(MENDRITE_SHOW_EXE), 2},
#endif
        {"tool", refused("tool"), 2},
        {"marked",
         "Generated from: tiles.grf\nSprites in file: 0, 3\nGenerated from: trees.grf\nSprites in file: 2\n"
         "Wrote out: the patch starts at offset " +
             std::to_string(marker_start(start.a, start.b)) + "\n",
         0},
    };
#ifndef _WIN32
    if (file_exists("/bin/ls")) cases.push_back({"/bin/ls", refused("/bin/ls"), 2});
#endif
    // Each case gets a fresh folder, so an "out" written by one cannot make the next fail because
    // it exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        Scratch s;
        s.write("fix.spt", kPatch);
        s.write("tool", head + Bytes(100, 0));
        s.write("marked", marked);
        RunOptions options;
        options.executable = MENDRITE_PACK_EXE;
        const RunResult r = run_tool(s, {"-e", c.executable, "-o", "out", "fix.spt"}, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(s.read("out"), self_contained(marked, kPatch, start.a, start.b));
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "marked", "out", "tool"}));
        } else {
            // A refusal must come before any output is created, so "out" is absent.
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "marked", "tool"}));
        }
    }
}

// An earlier output is replaced only when asked to, as mendrite-diff replaces a patch.
TEST(Pack, AnEarlierOutputIsReplacedOnlyWithF) {
    Scratch s;
    s.write("fix.spt", kPatch);
    s.write("out", bytes_of("an earlier output"));
    RunResult refused = pack(s, {"-o", "out", "fix.spt"});
    EXPECT_EQ(refused.out, "out exists: give -f to replace it\n");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(s.read("out"), bytes_of("an earlier output"));
    // The listing also shows that the refused run left no temporary file behind.
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "out"}));
    RunResult forced = pack(s, {"-f", "-o", "out", "fix.spt"});
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_NE(s.read("out"), bytes_of("an earlier output"));
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "out"}));
}

}  // namespace
