// Other programs, file systems and the environment working against a run: links that
// cannot be made, files rewritten in place, descriptors running out, closed pipes, file
// size limits, signals. Each run is of the built programs, in a folder of its own.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "harness.h"

namespace {

// The messages of a replacement, after the progress line.
std::string tail_of(const std::string& out) {
    const size_t done = out.find("\nDone\n");
    return done == std::string::npos ? out : out.substr(done);
}

struct Files {
    std::vector<Bytes> records;
    std::vector<Entry> entries;
    Bytes old, patch, expected;
};

Files files_of(unsigned count, std::vector<Entry> entries) {
    Files f;
    for (unsigned i = 0; i < count; ++i) f.records.push_back(sample_sprite(i));
    f.entries = std::move(entries);
    f.old = grf_file(f.records);
    f.patch = spt_file({spt_section(name_field("tiles"), f.entries)});
    f.expected = expected_merge(f.records, f.entries);
    return f;
}

const Files& small_files() {
    static const Files f = files_of(300, {{3, sample_sprite(7003)}, {250, sample_sprite(7004)}});
    return f;
}

void lay_out(const Scratch& s, const Files& f) {
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.dir);
    s.write("fix.spt", f.patch);
    s.write("tiles.grf", f.old);
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

#ifdef MENDRITE_DYNAMIC_EXE
struct ShimRun {
    bool fired;
    RunResult result;
};

ShimRun run_with_shim(const Scratch& s, const std::vector<std::string>& args, const std::string& fault,
                      const std::vector<std::string>& env = {}, const std::string& input = "",
                      const std::string& executable = MENDRITE_DYNAMIC_EXE) {
    const std::string report = s.io + "/fired";
    std::filesystem::remove(report);
    RunOptions options = fault_options(executable, FAULT_SHIM, fault, report);
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.input = input;
    RunResult r = run_tool(s, args, options);
    return {file_exists(report), r};
}

// The replacement where the file system refuses a link or a rename: the exact messages
// and every file of the folder afterwards.
TEST(Replacement, LinksAndRenamesThatFail) {
    const Files& f = small_files();
    const std::string renamed = "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\n";
    struct Case {
        const char* what;
        std::string fault;
        std::string input;
        std::string tail;
        int status;
        std::vector<std::string> files;
        bool replaced;
        bool backup_copied;  // the backup is a file of its own, not a second name
    };
    const std::vector<std::string> before{"fix.spt", "tiles.grf"};
    const std::vector<std::string> with_temp{"fix.spt", "mendrite.tmp", "tiles.grf"};
    const std::vector<std::string> completed{"fix.spt", "tiles.bak", "tiles.grf"};
    const Case cases[] = {
        {"no hard link can be made", "link 1 EPERM", "", renamed + "All done!\n", 1, completed, true, true},
        {"links are not supported", "link 1 EXDEV", "", renamed + "All done!\n", 1, completed, true, true},
        {"the copy cannot be written, the old file goes without a backup", "link 1 EPERM; fsync 2 EIO", "y\n",
         "\nDone\nRenaming tiles.grf to tiles.bak\nError while renaming: Input/output error\n"
         "Shall I delete it instead? [Y/N] Deleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n",
         1, before, true, false},
        {"the new file cannot take the GRF path after the link", "rename 1 EACCES", "",
         renamed + "Error while renaming: Permission denied\n", 2, with_temp, false, false},
        {"the new file cannot take the GRF path after the copy", "link 1 EPERM; rename 2 EACCES", "",
         renamed + "Error while renaming: Permission denied\n", 2, with_temp, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        lay_out(s, f);
        ASSERT_EQ(::chmod(s.path("tiles.grf").c_str(), 0640), 0);
        const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, c.fault, {}, c.input);
        ASSERT_TRUE(run.fired);
        if (!c.tail.empty()) {
            EXPECT_EQ(tail_of(run.result.out), c.tail);
        }
        EXPECT_EQ(run.result.status, c.status) << run.result.out;
        EXPECT_EQ(s.list(), c.files);
        EXPECT_EQ(s.read("tiles.grf"), c.replaced ? f.expected : f.old);
        if (s.exists("mendrite.tmp")) {
            EXPECT_EQ(s.read("mendrite.tmp"), f.expected);
        }
        if (c.backup_copied) {
            EXPECT_EQ(s.read("tiles.bak"), f.old);
            EXPECT_EQ(mode_of(s.path("tiles.bak")), 0640u);
        }
        struct stat st;
        ASSERT_EQ(::stat(s.path("tiles.grf").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "a second name of the GRF file is left behind";
    }
    // The copy's own write failing, with the answer no: the run's messages to the end.
    Scratch s;
    lay_out(s, f);
    int fired = 0;
    for (int k = 1;; ++k) {
        const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, "link 1 EPERM; write " + std::to_string(k) + " ENOSPC",
                                          {}, "n\n");
        if (!run.fired || run.result.status == 1) break;
        ASSERT_LT(k, 200);
        if (tail_of(run.result.out) == "\nDone\nRenaming tiles.grf to tiles.bak\nError while renaming: No space left "
                                       "on device\nShall I delete it instead? [Y/N] Aborted.\n") {
            ++fired;
            EXPECT_EQ(run.result.status, 2);
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
            EXPECT_EQ(s.read("tiles.grf"), f.old);
        }
        lay_out(s, f);
    }
    EXPECT_GT(fired, 0) << "no write of the copy failed";
}

#endif  // the fault shim needs a dynamically linked program and preloading

// A user who may write the folder but not the file cannot link it where protected hard
// links hold: the old file is copied to the backup path, and the GRF path holds a whole
// file throughout.
TEST(Replacement, AUserWhoMayNotLinkTheFileGetsACopyAsBackup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    if (read_file("/proc/sys/fs/protected_hardlinks") != bytes_of("1\n")) GTEST_SKIP() << "needs protected hard links";
    const Files& f = small_files();
    Scratch s;
    lay_out(s, f);
    constexpr int kNobody = 65534;
    ASSERT_EQ(::chown(s.dir.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(s.path("tiles.grf").c_str(), 0644), 0);
    RunOptions options;
    options.uid = options.gid = kNobody;
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"}, options);
    EXPECT_EQ(tail_of(r.out),
              "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
    EXPECT_EQ(s.read("tiles.bak"), f.old);
    EXPECT_EQ(mode_of(s.path("tiles.bak")), 0644u);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.bak", "tiles.grf"}));
    // The next run keeps that backup.
    RunResult again = run_tool(s, {"fix.spt", "tiles.grf"}, options);
    EXPECT_EQ(tail_of(again.out), "\nDone\nDeleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(s.read("tiles.bak"), f.old);
}

}  // namespace
