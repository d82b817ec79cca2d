// What a user meets who may not read a file, may not write a folder, or may not give a
// file to its old owner: a refusal naming the file with the system's reason, and nothing
// touched; or a replacement that grants nobody more. Root may do all of it, so as root
// every run is made as nobody, in a folder that belongs to nobody.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "harness.h"

namespace {

const std::vector<Bytes> kOld{sample_sprite(1), sample_sprite(2), sample_sprite(3)};
const std::vector<Entry> kEntries{{1, sample_sprite(40)}};
const Bytes kPatch = spt_file({spt_section(name_field("tiles"), kEntries)});

// Who runs the program: this user, or nobody where this user is root.
struct Runner {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    RunOptions options;
};

// Lays out tiles.grf, old.grf (the same sprites before the patch) and fix.spt in a
// folder that belongs to the runner.
Runner lay_out(const Scratch& s) {
    Runner runner;
    if (runner.uid == 0) {
        runner.uid = runner.gid = 65534;
        runner.options.uid = runner.options.gid = 65534;
    }
    s.write("tiles.grf", expected_merge(kOld, kEntries));
    s.write("old.grf", grf_file(kOld));
    s.write("fix.spt", kPatch);
    for (const std::string& path : {s.dir, s.path("tiles.grf"), s.path("old.grf"), s.path("fix.spt")})
        EXPECT_EQ(::chown(path.c_str(), runner.uid, runner.gid), 0) << path;
    return runner;
}

// Puts the modes a case took away back however it ends, so that the folder can be
// removed by the next run of the test.
struct ModeGuard {
    const Scratch& s;
    ~ModeGuard() {
        (void)::chmod(s.dir.c_str(), 0755);
        for (const char* name : {"tiles.grf", "old.grf", "fix.spt"}) (void)::chmod(s.path(name).c_str(), 0644);
    }
};

TEST(Permissions, WhatTheUserMayNotReadOrWriteEndsTheRunAndTouchesNothing) {
    struct Case {
        const char* what;
        const char* executable;
        const char* withheld;  // the file made unreadable, or "." for the folder made unwritable
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"mendrite, a GRF file it may not read", MENDRITE_EXE, "tiles.grf", {"-y", "fix.spt", "tiles.grf"},
         kBanner + "Can't open tiles.grf: Permission denied\n"},
        {"mendrite, a patch it may not read", MENDRITE_EXE, "fix.spt", {"-y", "fix.spt", "tiles.grf"},
         kBanner + "Can't open fix.spt: Permission denied\n"},
        {"mendrite -l, a patch it may not read", MENDRITE_EXE, "fix.spt", {"-l", "fix.spt"},
         kBanner + "Can't open fix.spt: Permission denied\n"},
        {"mendrite, a folder it may not write", MENDRITE_EXE, ".", {"-y", "fix.spt", "tiles.grf"},
         kBanner + "Can't open mendrite.tmp: Permission denied\n"},
        {"mendrite-diff, an original it may not read", MENDRITE_DIFF_EXE, "old.grf",
         {"-o", "new.spt", "old.grf", "tiles.grf"}, "Can't open old.grf: Permission denied\n"},
        {"mendrite-diff, a changed copy it may not read", MENDRITE_DIFF_EXE, "tiles.grf",
         {"-o", "new.spt", "old.grf", "tiles.grf"}, "Can't open tiles.grf: Permission denied\n"},
        {"mendrite-diff, a folder it may not write", MENDRITE_DIFF_EXE, ".", {"old.grf", "tiles.grf"},
         "Can't open old.spt: Permission denied\n"},
        {"mendrite-pack, a patch it may not read", MENDRITE_PACK_EXE, "fix.spt", {"-o", "fix", "fix.spt"},
         "Can't open fix.spt: Permission denied\n"},
        {"mendrite-pack, a folder it may not write", MENDRITE_PACK_EXE, ".", {"fix.spt"},
         "Generated from: tiles.grf\nSprites in file: 1\nCan't open fix: Permission denied\n"},
#ifdef MENDRITE_SHOW_EXE
        {"mendrite-show, a patch it may not read", MENDRITE_SHOW_EXE, "fix.spt", {"-o", "out", "fix.spt"},
         "Can't open fix.spt: Permission denied\n"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        Runner runner = lay_out(s);
        ModeGuard guard{s};
        const std::string withheld = c.withheld == std::string(".") ? s.dir : s.path(c.withheld);
        ASSERT_EQ(::chmod(withheld.c_str(), withheld == s.dir ? 0555 : 0), 0);
        runner.options.executable = c.executable;
        const RunResult r = run_tool(s, c.args, runner.options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        (void)::chmod(withheld.c_str(), withheld == s.dir ? 0755 : 0644);
        EXPECT_EQ(s.read("tiles.grf"), expected_merge(kOld, kEntries));
        EXPECT_EQ(s.read("old.grf"), grf_file(kOld));
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "old.grf", "tiles.grf"}));
    }
}

struct Replacement {
    const char* what;
    bool owned;     // the GRF file belongs to the runner (else to root)
    unsigned mode;  // of the GRF file
    unsigned new_mode;
};

// Patches a tiles.grf of `c.mode`: replaced as any other, the new file the runner's.
void check_replacement(const Replacement& c) {
    SCOPED_TRACE(c.what);
    Scratch s;
    Runner runner = lay_out(s);
    ModeGuard guard{s};
    s.write("tiles.grf", grf_file(kOld));
    if (!c.owned) {
        ASSERT_EQ(::chown(s.path("tiles.grf").c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(s.path("tiles.grf").c_str(), c.mode), 0);
    const RunResult r = run_tool(s, {"-y", "fix.spt", "tiles.grf"}, runner.options);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with("Renaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\nAll done!\n"))
        << r.out;
    EXPECT_EQ(s.read("tiles.grf"), expected_merge(kOld, kEntries));
    EXPECT_EQ(s.read("tiles.bak"), grf_file(kOld));
    struct stat st;
    ASSERT_EQ(::stat(s.path("tiles.grf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, runner.uid);
    EXPECT_EQ(st.st_mode & 07777, c.new_mode);
    // Its own file is linked as the backup; another's is copied, as the new file is made.
    EXPECT_EQ(mode_of(s.path("tiles.bak")), c.owned ? c.mode : c.new_mode);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "old.grf", "tiles.bak", "tiles.grf"}));
}

// A GRF file the runner may read but not write, in a folder it may write, is replaced as
// any other, and one of its own keeps every bit of its mode.
TEST(Permissions, TheRunnersOwnFileKeepsItsMode) {
    for (const Replacement& c : {Replacement{"read-only", true, 0444, 0444},
                                 Replacement{"with set-ID bits", true, 06755, 06755}})
        check_replacement(c);
}

// Another's file goes to the runner, which may not give it back: it keeps no set-ID bit.
TEST(Permissions, AnothersFileGoesToTheRunnerWithoutSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another owner in this user's folder needs root to be made";
    for (const Replacement& c : {Replacement{"read-only", false, 0444, 0444},
                                 Replacement{"with set-ID bits", false, 06755, 0755}})
        check_replacement(c);
}

}  // namespace
#endif
