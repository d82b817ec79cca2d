#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace {

const std::vector<Bytes> kOld{sample_sprite(1), sample_sprite(2), sample_sprite(3)};
const std::vector<Entry> kEntries{{1, sample_sprite(40)}};
const std::vector<Entry> kLaterEntries{{2, sample_sprite(41)}};

Bytes patch_for(const std::vector<Entry>& entries) { return spt_file({spt_section(name_field("tiles"), entries)}); }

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

// Renames and deletions fail for real on an immutable file, which binds root too; a
// copy of the old file fails for real past the file size limit, which the new file,
// smaller than the old one, stays within.
class ImmutableFiles : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "needs chattr +i, a Linux file attribute";
#endif
        s.write("probe", {});
        if (!set_immutable("probe", true)) GTEST_SKIP() << "chattr +i is not available on this file system";
        set_immutable("probe", false);
        std::remove(s.path("probe").c_str());
        // Large enough that the run's messages stay within the limit too.
        for (unsigned i = 0; i < 400; ++i) old.push_back(sample_sprite(100 + i));
        expected = expected_merge(old, kSmaller);
        ASSERT_LT(expected.size(), grf_file(old).size());
        s.write("tiles.grf", grf_file(old));
        s.write("fix.spt", patch_for(kSmaller));
        copy_fails.file_size_limit = static_cast<long>(expected.size());
    }
    void TearDown() override {
        for (const char* name : {"tiles.grf", "mendrite.tmp", "tiles.bak"})
            if (s.exists(name)) set_immutable(name, false);
    }
    bool set_immutable(const std::string& name, bool on) {
        std::string command = std::string("chattr ") + (on ? "+i '" : "-i '") + s.path(name) + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    // The run as a user who may write the folder but not the old file, which then can
    // be neither linked (where protected hard links hold) nor copied; empty when it can.
    std::string run_as_nobody() {
#ifdef _WIN32
        return "needs POSIX users";
#else
        if (::geteuid() != 0) return "needs root to hand the folder to another user";
        if (read_file("/proc/sys/fs/protected_hardlinks") != bytes_of("1\n")) return "needs fs.protected_hardlinks = 1";
        if (::chown(s.dir.c_str(), kNobody, kNobody) != 0) return "cannot hand the folder to nobody";
        copy_fails.uid = copy_fails.gid = kNobody;
        return "";
#endif
    }
    static constexpr int kNobody = 65534;
    Scratch s;
    std::vector<Bytes> old;
    const std::vector<Entry> kSmaller{{1, pseudo_sprite(bytes_of("x"))}};
    Bytes expected;
    RunOptions copy_fails;
    // The old file can be neither linked nor copied to the backup path.
    const std::string move_failed =
        "\nDone\nRenaming tiles.grf to tiles.bak\nError while renaming: File too large\n"
        "Shall I delete it instead? [Y/N] ";
};

// The old file cannot be linked, so it is copied to the backup path; the new file then
// cannot replace it, and the copy goes again: the folder is as before, plus the new file.
TEST_F(ImmutableFiles, AFailedFinalRenameAfterTheCopyTakesTheCopyBack) {
    ASSERT_TRUE(set_immutable("tiles.grf", true));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(tail_of(r.out), "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\n"
                              "Error while renaming: Operation not permitted\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(old));
    EXPECT_EQ(s.read("mendrite.tmp"), expected);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
}

TEST_F(ImmutableFiles, RefusingTheDeletionAbortsAndKeepsTheOldFile) {
    ASSERT_TRUE(set_immutable("tiles.grf", true));
    copy_fails.input = "n\n";
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"}, copy_fails);
    EXPECT_EQ(tail_of(r.out), move_failed + "Aborted.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(old));
    EXPECT_EQ(s.read("mendrite.tmp"), expected);
    // No partial copy is left behind.
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
}

TEST_F(ImmutableFiles, AFailedDeletionEndsTheRun) {
    ASSERT_TRUE(set_immutable("tiles.grf", true));
    RunResult r = run_tool(s, {"-y", "fix.spt", "tiles.grf"}, copy_fails);
    EXPECT_EQ(tail_of(r.out),
              move_failed + "Y\nDeleting tiles.grf\nError while deleting: Operation not permitted\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(old));
    EXPECT_EQ(s.read("mendrite.tmp"), expected);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
}

TEST_F(ImmutableFiles, AFailedDeletionBesideAnExistingBackup) {
    s.write("tiles.bak", bytes_of("first backup"));
    ASSERT_TRUE(set_immutable("tiles.grf", true));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(tail_of(r.out), "\nDone\nDeleting tiles.grf\nError while deleting: Operation not permitted\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(old));
    EXPECT_EQ(s.read("tiles.bak"), bytes_of("first backup"));
}

TEST_F(ImmutableFiles, AgreeingToTheDeletionReplacesWithoutBackup) {
    if (const std::string reason = run_as_nobody(); !reason.empty()) GTEST_SKIP() << reason;
    RunResult r = run_answering(s, {"fix.spt", "tiles.grf"}, " [Y/N] ", [] {}, "y\n", copy_fails);
    EXPECT_EQ(tail_of(r.out), move_failed + "Deleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("tiles.grf"), expected);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.grf"}));
}

// While one run waits at its question, holding its finished temporary file, a second run
// in the same folder must leave that file alone.
TEST_F(ImmutableFiles, ASecondRunWaitsForNoneAndTouchesNothing) {
    ASSERT_TRUE(set_immutable("tiles.grf", true));
    s.write("b.grf", grf_file(kOld));
    s.write("b.spt", spt_file({spt_section(name_field("b"), kEntries)}));
    RunResult second;
    RunResult r = run_answering(
        s, {"fix.spt", "tiles.grf"}, " [Y/N] ",
        [&] {
            RunOptions options;
            options.streams = "second";
            second = run_tool(s, {"b.spt", "b.grf"}, options);
        },
        "n\n", copy_fails);
    EXPECT_EQ(second.out, kBanner + "Another run is writing mendrite.tmp\n");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(s.read("b.grf"), grf_file(kOld));
    EXPECT_EQ(tail_of(r.out), move_failed + "Aborted.\n");
    EXPECT_EQ(s.read("mendrite.tmp"), expected);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(old));
}

// A file that another program put at the GRF path while the question waited is not
// replaced by a merge of the file that was there before.
TEST_F(ImmutableFiles, AGrfFileReplacedMeanwhileIsLeftAlone) {
    ASSERT_TRUE(set_immutable("tiles.grf", true));
    const Bytes theirs = grf_file({sample_sprite(77)});
    RunResult r = run_answering(
        s, {"fix.spt", "tiles.grf"}, " [Y/N] ",
        [&] {
            set_immutable("tiles.grf", false);
            s.write("theirs", theirs);
            std::filesystem::rename(s.path("theirs"), s.path("tiles.grf"));
        },
        "y\n", copy_fails);
    EXPECT_EQ(tail_of(r.out), move_failed + "tiles.grf was replaced while it was being patched\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), theirs);
    EXPECT_EQ(s.read("mendrite.tmp"), expected);
}

// The old file is never deleted on its own: the rename that fails leaves it in place.
TEST_F(ImmutableFiles, AFailedFinalRenameKeepsTheOldFileInPlace) {
    if (const std::string reason = run_as_nobody(); !reason.empty()) GTEST_SKIP() << reason;
    RunResult r = run_answering(
        s, {"fix.spt", "tiles.grf"}, " [Y/N] ", [&] { set_immutable("mendrite.tmp", true); }, "y\n", copy_fails);
    EXPECT_EQ(tail_of(r.out), move_failed + "Deleting tiles.grf\nError while deleting: Operation not permitted\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(old));
    EXPECT_EQ(s.read("mendrite.tmp"), expected);
}

// The question can wait long: a file rewritten in place meanwhile (an editor saving
// over it) is no longer the file that was merged, and is left as it now is.
TEST_F(ImmutableFiles, AGrfFileRewrittenWhileTheQuestionWaitsIsLeftAlone) {
    if (const std::string reason = run_as_nobody(); !reason.empty()) GTEST_SKIP() << reason;
    const Bytes theirs = grf_file({sample_sprite(77)});
    RunResult r = run_answering(
        s, {"fix.spt", "tiles.grf"}, " [Y/N] ", [&] { s.write("tiles.grf", theirs); }, "y\n", copy_fails);
    EXPECT_EQ(tail_of(r.out), move_failed + "tiles.grf was changed while it was being patched\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), theirs);
    EXPECT_EQ(s.read("mendrite.tmp"), expected);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
}

}  // namespace
