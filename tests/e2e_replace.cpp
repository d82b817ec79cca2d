#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Renames and deletions fail for real on an immutable file, which binds root too; a
// copy of the old file fails for real past the file size limit, which the new file,
// smaller than the old one, stays within.
bool set_immutable(const Scratch& s, const std::string& name, bool on) {
    std::string command = std::string("chattr ") + (on ? "+i '" : "-i '") + s.path(name) + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Why no file can be made immutable here; empty when one can.
std::string chattr_missing() {
#ifdef _WIN32
    return "needs chattr +i, a Linux file attribute";
#else
    Scratch probe;
    probe.write("probe", {});
    if (!set_immutable(probe, "probe", true)) return "chattr +i is not available on this file system";
    set_immutable(probe, "probe", false);
    return "";
#endif
}

// Sets `options` to run as a user who may write the folder but not the old file, which
// then can be neither linked (where protected hard links hold) nor copied; returns why
// it cannot, empty when it can.
std::string run_as_nobody(const Scratch& s, RunOptions& options) {
#ifdef _WIN32
    (void)s;
    (void)options;
    return "needs POSIX users";
#else
    constexpr int kNobody = 65534;
    if (::geteuid() != 0) return "needs root to hand the folder to another user";
    if (read_file("/proc/sys/fs/protected_hardlinks") != bytes_of("1\n")) return "needs fs.protected_hardlinks = 1";
    if (::chown(s.dir.c_str(), kNobody, kNobody) != 0) return "cannot hand the folder to nobody";
    options.uid = options.gid = kNobody;
    return "";
#endif
}

// Lets the folder be emptied again however a case ends.
struct ImmutableGuard {
    const Scratch& s;
    ~ImmutableGuard() {
        for (const char* name : {"tiles.grf", "mendrite.tmp", "tiles.bak"})
            if (s.exists(name)) set_immutable(s, name, false);
    }
};

// Each case runs on tiles.grf and fix.spt, whose merge is smaller than tiles.grf. A case
// that cannot run here (no chattr, no other user) is recorded as not run and the others
// run; the test is then reported as skipped, with the cases and why.
TEST(ImmutableFiles, AReplacementTheFileSystemRefusesLeavesWholeFiles) {
    std::vector<Bytes> old_sprites;
    // Large enough that the run's messages stay within the limit too.
    for (unsigned i = 0; i < 400; ++i) old_sprites.push_back(sample_sprite(100 + i));
    const std::vector<Entry> smaller{{1, pseudo_sprite(bytes_of("x"))}};
    const Bytes old = grf_file(old_sprites);
    const Bytes expected = expected_merge(old_sprites, smaller);
    ASSERT_LT(expected.size(), old.size());
    const Bytes theirs = grf_file({sample_sprite(77)});
    // The old file can be neither linked nor copied to the backup path.
    const std::string move_failed =
        "\nDone\nRenaming tiles.grf to tiles.bak\nError while renaming: File too large\n"
        "Shall I delete it instead? [Y/N] ";
    const std::vector<std::string> tiles_and_temp{"fix.spt", "mendrite.tmp", "tiles.grf"};
    RunResult second;  // of the case with a second run

    enum Needs : unsigned { kChattr = 1, kNobody = 2 };
    struct Case {
        const char* name;
        unsigned needs;
        bool immutable = false;   // tiles.grf is immutable when the run starts
        bool copy_fails = false;  // under the file size limit, so the old file cannot be copied
        std::vector<std::string> args;
        std::string input = {};  // standard input, when no question is answered
        std::function<void(const Scratch&)> before = {};
        std::string answer = {};  // set: the question is answered so, after `meanwhile`
        std::function<void(const Scratch&)> meanwhile = {};
        std::string tail;
        int status;
        Bytes grf;
        std::optional<Bytes> temp = {};
        std::optional<Bytes> backup = {};
        std::optional<std::vector<std::string>> listing = {};  // the whole folder afterwards
        std::function<void(const Scratch&)> also = {};
    };
    const Case cases[] = {
        // The old file cannot be linked, so it is copied to the backup path; the new file
        // then cannot replace it, and the copy goes again: the folder is as before, plus
        // the new file.
        {.name = "a failed final rename after the copy takes the copy back",
         .needs = kChattr,
         .immutable = true,
         .args = {"fix.spt", "tiles.grf"},
         .tail = "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\n"
                 "Error while renaming: Operation not permitted\n",
         .status = 2,
         .grf = old,
         .temp = expected,
         .listing = tiles_and_temp},
        // No partial copy is left behind.
        {.name = "refusing the deletion aborts and keeps the old file",
         .needs = kChattr,
         .immutable = true,
         .copy_fails = true,
         .args = {"fix.spt", "tiles.grf"},
         .input = "n\n",
         .tail = move_failed + "Aborted.\n",
         .status = 2,
         .grf = old,
         .temp = expected,
         .listing = tiles_and_temp},
        {.name = "a failed deletion ends the run",
         .needs = kChattr,
         .immutable = true,
         .copy_fails = true,
         .args = {"-y", "fix.spt", "tiles.grf"},
         .tail = move_failed + "Y\nDeleting tiles.grf\nError while deleting: Operation not permitted\n",
         .status = 2,
         .grf = old,
         .temp = expected,
         .listing = tiles_and_temp},
        {.name = "a failed deletion beside an existing backup",
         .needs = kChattr,
         .immutable = true,
         .args = {"fix.spt", "tiles.grf"},
         .before = [](const Scratch& s) { s.write("tiles.bak", bytes_of("first backup")); },
         .tail = "\nDone\nDeleting tiles.grf\nError while deleting: Operation not permitted\n",
         .status = 2,
         .grf = old,
         .backup = bytes_of("first backup")},
        {.name = "agreeing to the deletion replaces without backup",
         .needs = kNobody,
         .copy_fails = true,
         .args = {"fix.spt", "tiles.grf"},
         .answer = "y\n",
         .tail = move_failed + "Deleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n",
         .status = 1,
         .grf = expected,
         .listing = std::vector<std::string>{"fix.spt", "tiles.grf"}},
        // While one run waits at its question, holding its finished temporary file, a
        // second run in the same folder must leave that file alone.
        {.name = "a second run waits for none and touches nothing",
         .needs = kChattr,
         .immutable = true,
         .copy_fails = true,
         .args = {"fix.spt", "tiles.grf"},
         .before =
             [](const Scratch& s) {
                 s.write("b.grf", grf_file(kOld));
                 s.write("b.spt", spt_file({spt_section(name_field("b"), kEntries)}));
             },
         .answer = "n\n",
         .meanwhile =
             [&](const Scratch& s) {
                 RunOptions options;
                 options.streams = "second";
                 second = run_tool(s, {"b.spt", "b.grf"}, options);
             },
         .tail = move_failed + "Aborted.\n",
         .status = 2,
         .grf = old,
         .temp = expected,
         .also =
             [&](const Scratch& s) {
                 EXPECT_EQ(second.out, kBanner + "Another run is writing mendrite.tmp\n");
                 EXPECT_EQ(second.status, 2);
                 EXPECT_EQ(s.read("b.grf"), grf_file(kOld));
             }},
        // A file that another program put at the GRF path while the question waited is
        // not replaced by a merge of the file that was there before.
        {.name = "a GRF file replaced meanwhile is left alone",
         .needs = kChattr,
         .immutable = true,
         .copy_fails = true,
         .args = {"fix.spt", "tiles.grf"},
         .answer = "y\n",
         .meanwhile =
             [&](const Scratch& s) {
                 set_immutable(s, "tiles.grf", false);
                 s.write("theirs", theirs);
                 std::filesystem::rename(s.path("theirs"), s.path("tiles.grf"));
             },
         .tail = move_failed + "tiles.grf was replaced while it was being patched\n",
         .status = 2,
         .grf = theirs,
         .temp = expected},
        // The old file is never deleted on its own: the rename that fails leaves it in place.
        {.name = "a failed final rename keeps the old file in place",
         .needs = kChattr | kNobody,
         .copy_fails = true,
         .args = {"fix.spt", "tiles.grf"},
         .answer = "y\n",
         .meanwhile = [](const Scratch& s) { set_immutable(s, "mendrite.tmp", true); },
         .tail = move_failed + "Deleting tiles.grf\nError while deleting: Operation not permitted\n",
         .status = 2,
         .grf = old,
         .temp = expected},
        // The question can wait long: a file rewritten in place meanwhile (an editor saving
        // over it) is no longer the file that was merged, and is left as it now is.
        {.name = "a GRF file rewritten while the question waits is left alone",
         .needs = kNobody,
         .copy_fails = true,
         .args = {"fix.spt", "tiles.grf"},
         .answer = "y\n",
         .meanwhile = [&](const Scratch& s) { s.write("tiles.grf", theirs); },
         .tail = move_failed + "tiles.grf was changed while it was being patched\n",
         .status = 2,
         .grf = theirs,
         .temp = expected,
         .listing = tiles_and_temp},
    };

    const std::string no_chattr = chattr_missing();
    std::string not_run;  // the cases that cannot run here, each with why
    bool any_run = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case of its own, so that a failed ASSERT ends only this case.
        [&] {
            Scratch s;
            ImmutableGuard guard{s};
            s.write("tiles.grf", old);
            s.write("fix.spt", patch_for(smaller));
            RunOptions options;
            if (c.copy_fails) options.file_size_limit = static_cast<long>(expected.size());
            std::string reason;
            if ((c.needs & kChattr) != 0) reason = no_chattr;
            if (reason.empty() && (c.needs & kNobody) != 0) reason = run_as_nobody(s, options);
            if (!reason.empty()) {
                not_run += std::string(not_run.empty() ? "" : "; ") + c.name + ": " + reason;
                return;
            }
            any_run = true;
            if (c.before) c.before(s);
            if (c.immutable) {
                ASSERT_TRUE(set_immutable(s, "tiles.grf", true));
            }
            RunResult r;
            if (!c.answer.empty()) {
                r = run_answering(
                    s, c.args, " [Y/N] ", [&] { if (c.meanwhile) c.meanwhile(s); }, c.answer, options);
            } else {
                options.input = c.input;
                r = run_tool(s, c.args, options);
            }
            EXPECT_EQ(tail_of(r.out), c.tail);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(s.read("tiles.grf"), c.grf);
            if (c.temp) {
                EXPECT_EQ(s.read("mendrite.tmp"), *c.temp);
            }
            if (c.backup) {
                EXPECT_EQ(s.read("tiles.bak"), *c.backup);
            }
            if (c.listing) {
                EXPECT_EQ(s.list(), *c.listing);
            }
            if (c.also) c.also(s);
        }();
    }
    // A case that did not run is a skip, not a pass; a failure of one that ran still fails.
    if (!not_run.empty()) {
        RecordProperty("not_run", not_run);
        GTEST_SKIP() << (any_run ? "cases not run: " : "") << not_run;
    }
}

}  // namespace
