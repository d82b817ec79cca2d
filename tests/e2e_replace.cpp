#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "harness.h"

namespace {

const std::vector<Bytes> kOld{sample_sprite(1), sample_sprite(2), sample_sprite(3)};
const std::vector<Entry> kEntries{{1, sample_sprite(40)}};
const std::vector<Entry> kLaterEntries{{2, sample_sprite(41)}};


// The messages of a replacement, after the progress line.
std::string tail_of(const std::string& out) { return out.substr(out.find("\nDone\n")); }

TEST(Replace, FirstApplicationKeepsTheOldFileAsBackup) {
    Scratch s;
    s.write("tiles.grf", grf_file(kOld));
#ifndef _WIN32
    ::chmod(s.path("tiles.grf").c_str(), 0640);
#endif
    s.write("fix.spt", patch_for(kEntries));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(tail_of(r.out),
              "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("tiles.grf"), expected_merge(kOld, kEntries));
    EXPECT_EQ(s.read("tiles.bak"), grf_file(kOld));
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.bak", "tiles.grf"}));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(s.path("tiles.grf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

TEST(Replace, SecondApplicationKeepsTheFirstBackup) {
    Scratch s;
    s.write("tiles.grf", grf_file(kOld));
    s.write("fix.spt", patch_for(kEntries));
    s.write("later.spt", patch_for(kLaterEntries));
    ASSERT_EQ(run_tool(s, {"fix.spt", "tiles.grf"}).status, 1);
    RunResult r = run_tool(s, {"later.spt", "tiles.grf"});
    EXPECT_EQ(tail_of(r.out), "\nDone\nDeleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(r.status, 1);
    auto once = kOld;
    once[1] = kEntries[0].record;
    EXPECT_EQ(s.read("tiles.grf"), expected_merge(once, kLaterEntries));
    EXPECT_EQ(s.read("tiles.bak"), grf_file(kOld));
}

TEST(Replace, BackupPathReplacesOnlyTheFileNamesExtension) {
    struct Case {
        const char* grf;
        const char* backup;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"tiles", "tiles.bak"},
        {"d.old\\tiles", "d.old\\tiles.bak"},
        {"d.old\\tiles.grf", "d.old\\tiles.bak"},
        {"tiles.x.grf", "tiles.x.bak"},
    };
#else
    const Case cases[] = {
        {"tiles", "tiles.bak"},
        {"d.old/tiles", "d.old/tiles.bak"},
        {"d.old/tiles.grf", "d.old/tiles.bak"},
        {"tiles.x.grf", "tiles.x.bak"},
    };
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grf);
        Scratch s;
        std::filesystem::create_directory(s.path("d.old"));
        s.write(c.grf, grf_file(kOld));
        s.write("fix.spt", patch_for(kEntries));
        RunResult r = run_tool(s, {"-y", "fix.spt", c.grf});
        EXPECT_NE(r.out.find(std::string("Renaming ") + c.grf + " to " + c.backup + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read(c.backup), grf_file(kOld));
        EXPECT_EQ(s.read(c.grf), expected_merge(kOld, kEntries));
    }
}

TEST(Replace, ABackupWhoseExistenceIsUnknownChangesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a name too long for the file system, which this test cannot have on Windows";
#else
    // One character more than a file name may hold once ".bak" is appended.
    Scratch s;
    const std::string grf(252, 'g');
    s.write(grf, grf_file(kOld));
    s.write("fix.spt", patch_for(kEntries));
    RunResult r = run_tool(s, {"-y", "fix.spt", grf});
    EXPECT_EQ(tail_of(r.out), "\nDone\nCan't check " + grf + ".bak: File name too long\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read(grf), grf_file(kOld));
    EXPECT_TRUE(s.exists("mendrite.tmp"));
#endif
}

// Renames and deletions fail for real on an immutable file, which binds root too.
bool set_immutable(const Scratch& s, const std::string& name, bool on) {
    std::string command = std::string("chattr ") + (on ? "+i '" : "-i '") + s.path(name) + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Lets the folder be emptied again however a case ends.
struct ImmutableGuard {
    const Scratch& s;
    ~ImmutableGuard() {
        for (const char* name : {"tiles.grf", "mendrite.tmp", "tiles.bak"})
            if (s.exists(name)) set_immutable(s, name, false);
    }
};

// Each case makes tiles.grf immutable, so that moving it to the backup fails, and runs
// `fix.spt tiles.grf`: with `input` on standard input, or answering the question with
// `answer` once `meanwhile` has run. Unset expectations are not checked.
TEST(ImmutableFiles, AReplacementTheFileSystemRefusesLeavesWholeFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "needs chattr +i, a Linux file attribute";
#else
    {
        Scratch probe;
        probe.write("probe", {});
        if (!set_immutable(probe, "probe", true)) GTEST_SKIP() << "chattr +i is not available on this file system";
        set_immutable(probe, "probe", false);
    }
    const Bytes old = grf_file(kOld);
    const Bytes merged = expected_merge(kOld, kEntries);
    const Bytes theirs = grf_file({sample_sprite(77)});
    const std::string move_failed =
        "\nDone\nRenaming tiles.grf to tiles.bak\nError while renaming: Operation not permitted\n"
        "Shall I delete it instead? [Y/N] ";
    const std::string delete_failed = "Deleting tiles.grf\nError while deleting: Operation not permitted\n";
    RunResult second;  // of the case with a second run

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::function<void(const Scratch&)> meanwhile;  // set: the question is answered after it
        std::string answer;
        std::string tail;
        int status;
        Bytes grf;
        std::optional<Bytes> temp = {};
        std::optional<Bytes> backup_before = {};   // tiles.bak when the run starts
        std::optional<Bytes> backup_after = {};    // what tiles.bak holds after the run
        bool no_backup = false;                    // tiles.bak must not exist afterwards
        std::vector<std::string> listing = {};     // the whole folder afterwards
        std::function<void(const Scratch&)> also = {};
    };
    const Case cases[] = {
        {"refusing the deletion aborts and keeps the old file", {"fix.spt", "tiles.grf"}, "n\n", {}, "",
         move_failed + "Aborted.\n", 2, old, merged, {}, {}, true},
        {"a failed deletion ends the run", {"-y", "fix.spt", "tiles.grf"}, "", {}, "", move_failed + "Y\n" + delete_failed,
         2, old, merged},
        {"a failed deletion beside an existing backup", {"fix.spt", "tiles.grf"}, "", {}, "",
         "\nDone\n" + delete_failed, 2, old, {}, bytes_of("first backup"), bytes_of("first backup")},
        // While the question waits, the old file becomes deletable again.
        {"agreeing to the deletion replaces without backup", {"fix.spt", "tiles.grf"}, "",
         [](const Scratch& s) { set_immutable(s, "tiles.grf", false); }, "y\n",
         move_failed + "Deleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n", 1, merged, {}, {}, {},
         false, {"fix.spt", "tiles.grf"}},
        // While one run waits at its question, holding its finished temporary file, a
        // second run in the same folder must leave that file alone.
        {"a second run waits for none and touches nothing", {"fix.spt", "tiles.grf"}, "",
         [&](const Scratch& s) {
             s.write("b.grf", old);
             s.write("b.spt", patch_for(kEntries, "b"));
             RunOptions options;
             options.streams = "second";
             second = run_tool(s, {"b.spt", "b.grf"}, options);
         },
         "n\n", move_failed + "Aborted.\n", 2, old, merged, {}, {}, false, {},
         [&](const Scratch& s) {
             EXPECT_EQ(second.out, kBanner + "Another run is writing mendrite.tmp\n");
             EXPECT_EQ(second.status, 2);
             EXPECT_EQ(s.read("b.grf"), old);
         }},
        // A file that another program put at the GRF path while the question waited is
        // not replaced by a merge of the file that was there before.
        {"a GRF file replaced meanwhile is left alone", {"fix.spt", "tiles.grf"}, "",
         [&](const Scratch& s) {
             set_immutable(s, "tiles.grf", false);
             s.write("theirs", theirs);
             std::filesystem::rename(s.path("theirs"), s.path("tiles.grf"));
         },
         "y\n", move_failed + "tiles.grf was replaced while it was being patched\n", 2, theirs, merged},
        // The old file is never deleted on its own: the rename that fails leaves it in place.
        {"a failed final rename keeps the old file in place", {"fix.spt", "tiles.grf"}, "",
         [](const Scratch& s) {
             set_immutable(s, "tiles.grf", false);
             set_immutable(s, "mendrite.tmp", true);
         },
         "y\n", move_failed + delete_failed, 2, old, merged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        ImmutableGuard guard{s};
        s.write("tiles.grf", old);
        s.write("fix.spt", patch_for(kEntries));
        if (c.backup_before) s.write("tiles.bak", *c.backup_before);
        ASSERT_TRUE(set_immutable(s, "tiles.grf", true));
        RunResult r;
        if (c.meanwhile) {
            r = run_answering(s, c.args, " [Y/N] ", [&] { c.meanwhile(s); }, c.answer);
        } else {
            RunOptions options;
            options.input = c.input;
            r = run_tool(s, c.args, options);
        }
        EXPECT_EQ(tail_of(r.out), c.tail);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(s.read("tiles.grf"), c.grf);
        if (c.temp) {
            EXPECT_EQ(s.read("mendrite.tmp"), *c.temp);
        }
        if (c.backup_after) {
            EXPECT_EQ(s.read("tiles.bak"), *c.backup_after);
        }
        if (c.no_backup) {
            EXPECT_FALSE(s.exists("tiles.bak"));
        }
        if (!c.listing.empty()) {
            EXPECT_EQ(s.list(), c.listing);
        }
        if (c.also) c.also(s);
    }
#endif
}

}  // namespace
