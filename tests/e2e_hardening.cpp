// Other programs, file systems and the environment working against a run: links that
// cannot be made, files rewritten in place, descriptors running out, closed pipes, file
// size limits, signals. Each run is of the built programs, in a folder of its own.

// These runs use POSIX users, links, signals, pipes and /proc; the Windows suite holds
// the Windows programs to the same.
#ifndef _WIN32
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
#include <optional>
#include <thread>

#include "patch/self_contained.h"
#include "harness.h"

namespace {

// A sanitized program's runtime needs descriptors and /proc of its own, and ends a run
// its own way where it has none.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The messages of a replacement, after the progress line.
std::string tail_of(const std::string& out) {
    const size_t done = out.find("\nDone\n");
    return done == std::string::npos ? out : out.substr(done);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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

// What a command prints on its standard output.
Bytes read_file_via(const std::string& command) {
    Bytes out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    for (int c; (c = std::fgetc(pipe)) != EOF;) out.push_back(static_cast<unsigned char>(c));
    ::pclose(pipe);
    return out;
}

bool same_inode(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_ino == sb.st_ino &&
           sa.st_dev == sb.st_dev;
}

// A command line for bash, run in the folder, with the built program as "$0".
RunResult run_shell(const Scratch& s, const std::string& script, const std::string& program = MENDRITE_EXE) {
    RunOptions options;
    options.executable = "/bin/bash";
    return run_tool(s, {"-c", script, program}, options);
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
    // A setting given here takes the place of the harness's own of that name.
    for (const auto& setting : env) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(options.env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        options.env.push_back(setting);
    }
    options.input = input;
    RunResult r = run_tool(s, args, options);
    return {file_exists(report), r};
}

// The replacement where the file system refuses a link or a rename: the exact messages
// and every file of the folder afterwards. Every way of making the backup copy where no
// link can be made (shared extents, the kernel's copy in one go or in pieces, through
// memory) ends in the old file's bytes; a copy that reads back as other bytes, as on a
// file system that lost them, is no backup: it goes, and the run asks as for a copy
// that failed.
TEST(Replacement, LinksAndRenamesThatFail) {
    const Files& f = small_files();
    ASSERT_GT(f.old.size(), 3000u) << "too small for the short copies";
    const std::string renamed = "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\n";
    const std::string lost = "\nDone\nRenaming tiles.grf to tiles.bak\nError while renaming: Input/output error\n"
                             "Shall I delete it instead? [Y/N] ";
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
        {"no clone", "link 1 EPERM; ficlone 1 EOPNOTSUPP", "", renamed + "All done!\n", 1, completed, true, true},
        {"no clone across file systems", "link 1 EPERM; ficlone 1 EXDEV", "", renamed + "All done!\n", 1, completed,
         true, true},
        {"no kernel copy", "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 ENOSYS", "", renamed + "All done!\n",
         1, completed, true, true},
        {"no kernel copy here", "link 1 EPERM; ficlone 1 EXDEV; copy_file_range 1 EXDEV", "", renamed + "All done!\n",
         1, completed, true, true},
        {"a kernel copy that stops part way",
         "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 SHORT; copy_file_range 2 EINVAL", "",
         renamed + "All done!\n", 1, completed, true, true},
        {"short kernel copies", "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 SHORT; copy_file_range 2 SHORT",
         "", renamed + "All done!\n", 1, completed, true, true},
        {"a kernel copy that fails", "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 EIO", "n\n",
         lost + "Aborted.\n", 2, with_temp, false, false},
        {"a kernel copy that lost the bytes, no", "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 ZEROS", "n\n",
         lost + "Aborted.\n", 2, with_temp, false, false},
        {"a kernel copy that lost the bytes, yes", "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 ZEROS", "y\n",
         lost + "Deleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n", 1, before, true, false},
        {"a copy through memory that lost the bytes",
         "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 ENOSYS; hidden_write 1 ZEROS", "n\n",
         lost + "Aborted.\n", 2, with_temp, false, false},
        {"another program looked at the old file, and the run's descriptor of it reads zeros since",
         "link 1 EPERM; link 1 TOUCH", "", renamed + "All done!\n", 1, completed, true, true},
        {"the same, the copy through memory", "link 1 EPERM; link 1 TOUCH; ficlone 1 EOPNOTSUPP; copy_file_range 1 ENOSYS",
         "", renamed + "All done!\n", 1, completed, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        lay_out(s, f);
        ASSERT_EQ(::chmod(s.path("tiles.grf").c_str(), 0640), 0);
        const ShimRun run =
            run_with_shim(s, {"fix.spt", "tiles.grf"}, c.fault, {"MENDRITE_CUT=" + s.path("tiles.grf")}, c.input);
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
    // The copy's own write failing, with the answer no: the run's messages to the end. The
    // copy goes through memory where the file system has neither clones nor its own copy.
    Scratch s;
    lay_out(s, f);
    int fired = 0;
    for (int k = 1;; ++k) {
        const ShimRun run = run_with_shim(
            s, {"fix.spt", "tiles.grf"},
            "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 ENOSYS; write " + std::to_string(k) + " ENOSPC", {},
            "n\n");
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

// A second process rewrites the GRF file in place (its identity stays) before each write
// of the run in turn: the run must never replace the file, whatever the engine.
TEST(InPlace, ARewriteAtAnyPointIsFoundBeforeTheReplacement) {
    struct Engine {
        const char* name;
        unsigned sprites;
        const char* call;
        int step;
    };
    // Below a few megabytes the tail is walked serially, read by read; above, in parallel,
    // from mapped windows, and only the writes mark its points.
    const Engine engines[] = {{"serial", 120000, "read", 1}, {"serial", 120000, "write", 1},
                              {"parallel", 170000, "write", 1}};
    for (const Engine& engine : engines) {
        SCOPED_TRACE(std::string(engine.name) + ", before each " + engine.call);
        std::vector<Bytes> records;
        for (unsigned i = 0; i < engine.sprites; ++i) records.push_back(sample_sprite(i));
        // Theirs differs in its last sprite only, with the same size: every walk of it
        // still succeeds, and only the file's times tell.
        records.push_back(pseudo_sprite(Bytes(40, 'a')));
        const Bytes old = grf_file(records);
        records.back() = pseudo_sprite(Bytes(40, 'b'));
        const Bytes theirs = grf_file(records);
        const std::vector<Entry> entries{{1, sample_sprite(9001)}};
        const Bytes patch = spt_file({spt_section(name_field("tiles"), entries)});
        const Bytes theirs_merged = expected_merge(records, entries);
        Scratch s;
        const std::string theirs_path = s.io + "/theirs";
        write_file(theirs_path, theirs);
        int points = 0;
        for (int k = 1;; k += engine.step) {
            SCOPED_TRACE(std::to_string(k));
            std::filesystem::remove_all(s.dir);
            std::filesystem::create_directories(s.dir);
            s.write("fix.spt", patch);
            s.write("tiles.grf", old);
            // An old time, so that the rewrite's own is another even on a coarse clock.
            std::filesystem::last_write_time(s.path("tiles.grf"), std::filesystem::file_time_type{});
            const ShimRun run =
                run_with_shim(s, {"fix.spt", "tiles.grf"}, std::string(engine.call) + " " + std::to_string(k) + " REWRITE",
                              {"MENDRITE_CUT=" + s.path("tiles.grf"), "MENDRITE_REWRITE=" + theirs_path});
            if (!run.fired) break;
            ASSERT_LT(k, 3000);
            if (run.result.status == 1) {
                // Rewritten before the run opened it: theirs is the file patched.
                EXPECT_EQ(s.read("tiles.grf"), theirs_merged);
                EXPECT_EQ(s.read("tiles.bak"), theirs);
                continue;
            }
            ++points;
            EXPECT_EQ(run.result.status, 2);
            EXPECT_TRUE(ends_with(run.result.out, "\nDone\ntiles.grf was changed while it was being patched\n"))
                << tail_of(run.result.out);
            EXPECT_EQ(s.read("tiles.grf"), theirs);
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
        }
        EXPECT_GE(points, 3);
        std::printf("%s, %s: rewrites tried: %d\n", engine.name, engine.call, points);
    }
}

// A run that ends in a failure leaves its temporary file as far as it was written,
// without the room set aside for the rest: a full disk does not stay full.
TEST(Room, AFailedRunGivesBackWhatItSetAside) {
    std::vector<Bytes> records;
    for (unsigned i = 0; i < 100000; ++i) records.push_back(sample_sprite(i));
    Bytes old = grf_file(records);
    Scratch s;
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{1, sample_sprite(9001)}})}));
    s.write("tiles.grf", old);
    // The first writes, of the temporary file and of the messages, fail in turn, long
    // before the end, after the room was set aside.
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " fails");
        const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, "write " + std::to_string(k) + " ENOSPC");
        ASSERT_TRUE(run.fired);
        EXPECT_EQ(run.result.status, 2) << run.result.out;
        struct stat st;
        ASSERT_EQ(::stat(s.path("mendrite.tmp").c_str(), &st), 0);
        ASSERT_LT(st.st_size, static_cast<off_t>(old.size()) * 3 / 4);
        EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, st.st_size + 64 * 1024)
            << "the room set aside for the whole file is still taken";
        EXPECT_EQ(s.read("tiles.grf"), old);
    }
}

// mendrite-diff and mendrite-pack, interrupted at any write: no file of theirs is left
// behind, an earlier output is as it was, and the run ends by the signal it got.
TEST(Interrupted, DiffAndPackLeaveNoTemporaryFile) {
    const Files& f = small_files();
    struct Tool {
        const char* name;
        std::string executable;
        std::vector<std::string> args;
        const char* output;
    };
    const Tool tools[] = {
        {"mendrite-diff", MENDRITE_DIFF_DYNAMIC_EXE, {"-f", "-o", "out.spt", "tiles.grf", "new.grf"}, "out.spt"},
        {"mendrite-pack", MENDRITE_PACK_DYNAMIC_EXE, {"-f", "-e", MENDRITE_EXE, "-o", "out.spt", "fix.spt"}, "out.spt"},
    };
    for (const auto& tool : tools) {
        for (const char* signal : {"INT", "TERM", "HUP"}) {
            int points = 0;
            for (int k = 1;; ++k) {
                SCOPED_TRACE(std::string(tool.name) + " " + signal + " after write " + std::to_string(k));
                Scratch s;
                lay_out(s, f);
                s.write("new.grf", f.expected);
                s.write(tool.output, bytes_of("an earlier output"));
                const auto before = s.list();
                const ShimRun run =
                    run_with_shim(s, tool.args, "write " + std::to_string(k) + " " + signal, {}, "", tool.executable);
                if (!run.fired) {
                    EXPECT_EQ(run.result.status, 0) << run.result.out;
                    break;
                }
                ++points;
                ASSERT_LT(k, 500);
                const int number = std::string(signal) == "INT" ? SIGINT : std::string(signal) == "TERM" ? SIGTERM : SIGHUP;
                // The last write may be the report after the output is in place.
                if (run.result.status == 128 + number) {
                    EXPECT_EQ(s.list(), before) << "a file was left behind";
                    const Bytes now = s.read(tool.output);
                    EXPECT_TRUE(now == bytes_of("an earlier output") || now.size() > 100);
                } else {
                    EXPECT_EQ(run.result.status, 0);
                }
            }
            EXPECT_GT(points, 0);
        }
    }
}

// An output may have any name the file system takes: the file it is written as first
// leaves room for the longest.
TEST(Outputs, DiffAndPackWriteOutputsOfTheLongestNames) {
    const Files& f = small_files();
    const std::string name = std::string(251, 'n') + ".spt";  // 255 bytes, the most a name may have
    struct Tool {
        const char* name;
        std::string executable;
        std::vector<std::string> args;
    };
    const Tool tools[] = {
        {"mendrite-diff", MENDRITE_DIFF_DYNAMIC_EXE, {"-o", name, "tiles.grf", "new.grf"}},
        {"mendrite-pack", MENDRITE_PACK_DYNAMIC_EXE, {"-e", MENDRITE_EXE, "-o", name, "fix.spt"}},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.name);
        Scratch s;
        lay_out(s, f);
        s.write("new.grf", f.expected);
        RunOptions options;
        options.executable = tool.executable;
        RunResult r = run_tool(s, tool.args, options);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "new.grf", name, "tiles.grf"}));
    }
}

// A SIGBUS that another process sends while the tail is walked from mapped windows ends
// the run as it would any program, rather than being taken for a fault of a window.
TEST(Signals, ASentSigbusIsNotSwallowed) {
    std::vector<Bytes> records;
    for (unsigned i = 0; i < 170000; ++i) records.push_back(sample_sprite(i));
    const Bytes old = grf_file(records);
    int points = 0;
    for (int k = 1; k < 400; ++k) {
        SCOPED_TRACE("after write " + std::to_string(k));
        Scratch s;
        s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{1, sample_sprite(9001)}})}));
        s.write("tiles.grf", old);
        // A sanitizer's own SIGBUS handler would be the earlier action and end the run its way.
        const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, "write " + std::to_string(k) + " BUS",
                                          {"ASAN_OPTIONS=verify_asan_link_order=0:handle_sigbus=0"});
        if (!run.fired) break;
        ++points;
        EXPECT_EQ(run.result.status, 128 + SIGBUS) << tail_of(run.result.out);
        EXPECT_EQ(s.read("tiles.grf"), old);
    }
    EXPECT_GE(points, 3);
}
#endif  // the fault shim needs a dynamically linked program and preloading

// An interrupted run left the backup as a second name of the GRF file: it holds the old
// bytes and is kept as any earlier backup.
TEST(Replacement, ABackupThatIsASecondNameOfTheGrfFileIsKept) {
    const Files& f = small_files();
    Scratch s;
    lay_out(s, f);
    ASSERT_EQ(::link(s.path("tiles.grf").c_str(), s.path("tiles.bak").c_str()), 0);
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(tail_of(r.out), "\nDone\nDeleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
    EXPECT_EQ(s.read("tiles.bak"), f.old);
    EXPECT_FALSE(same_inode(s.path("tiles.grf"), s.path("tiles.bak")));
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.bak", "tiles.grf"}));
}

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

// Descriptors running out at any point of the start: the run either completes or stops
// with its message, and one that cannot hold the lock of its temporary file stops before
// writing, with the file removed, so that no second run can take it.
TEST(Descriptors, ARunThatCannotLockStopsBeforeWriting) {
    const Files& f = small_files();
    int unlocked = 0, completed = 0;
    for (int limit = 3; limit <= 40; ++limit) {
        SCOPED_TRACE("descriptors: " + std::to_string(limit));
        Scratch s;
        lay_out(s, f);
        RunResult r = run_shell(s, "ulimit -n " + std::to_string(limit) + "; exec \"$0\" fix.spt tiles.grf");
        // Too few for the program to be loaded at all, or for a sanitizer's runtime.
        const bool runtime_ended = r.out.empty() || (kSanitized && r.status != 2 && !ends_with(r.out, "All done!\n"));
        if (runtime_ended) {
            const Bytes now = s.read("tiles.grf");
            EXPECT_TRUE(now == f.old || now == f.expected);
            continue;
        }
        if (r.status == 1) {
            ++completed;
            EXPECT_EQ(s.read("tiles.grf"), f.expected);
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(s.read("tiles.grf"), f.old);
        EXPECT_FALSE(s.exists("tiles.bak"));
        if (ends_with(r.out, "Can't lock mendrite.tmp: Too many open files\n")) {
            ++unlocked;
            EXPECT_EQ(r.out, kBanner + "Can't lock mendrite.tmp: Too many open files\n");
            EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "tiles.grf"}));
            // A second run in the folder then finds nothing of the first.
            RunResult second = run_tool(s, {"fix.spt", "tiles.grf"});
            EXPECT_EQ(second.status, 1) << second.out;
            EXPECT_EQ(s.read("tiles.grf"), f.expected);
            EXPECT_EQ(s.read("tiles.bak"), f.old);
        }
    }
    EXPECT_GT(unlocked, 0) << "the lock's descriptor was never the one that ran out";
    EXPECT_GT(completed, 0);
}

// The GRF file rewritten in place by another program while the run goes on, at many
// moments: whatever the moment, the GRF path ends with a whole file (the merge of the
// old one, or theirs), the backup is the old one or theirs, and a run that finds the
// change says so and replaces nothing.
TEST(InPlace, ARewriteRacingTheRunNeverMixesTwoFiles) {
    struct Engine {
        const char* name;
        unsigned sprites;
    };
    for (const Engine engine : {Engine{"serial", 120000}, Engine{"parallel", 170000}}) {
        SCOPED_TRACE(engine.name);
        const Files f = files_of(engine.sprites, {{1, sample_sprite(9001)}});
        auto records = f.records;
        records.back() = sample_sprite(424242);
        const Bytes theirs = grf_file(records);
        const Bytes theirs_merged = expected_merge(records, f.entries);
        int changed = 0, completed = 0;
        // A busy machine can run the whole walk between two moments, the parallel walk above
        // all: the sweep is made again, over a new measure of the run, until a rewrite came
        // while the run went on.
        for (int sweep = 0; sweep < 4 && changed == 0; ++sweep) {
            // The moments of the rewrite spread over a run's time on this machine.
            Scratch timing;
            lay_out(timing, f);
            const auto started = std::chrono::steady_clock::now();
            ASSERT_EQ(run_tool(timing, {"fix.spt", "tiles.grf"}).status, 1);
            const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - started).count();
            for (long delay = 0; delay <= run_us; delay += std::max<long>(run_us / 20, 1)) {
                SCOPED_TRACE("rewritten after " + std::to_string(delay) + " us");
                Scratch s;
                lay_out(s, f);
                std::filesystem::last_write_time(s.path("tiles.grf"), std::filesystem::file_time_type{});
                Running running = start_tool(s, {"fix.spt", "tiles.grf"});
                std::this_thread::sleep_for(std::chrono::microseconds(delay));
                s.write("tiles.grf", theirs);
                RunResult r = wait_tool(s, running);
                const Bytes now = s.read("tiles.grf");
                if (r.status == 1) {
                    ++completed;
                    // Theirs came before the run opened the file, or after it had checked it.
                    const Bytes backup = s.read("tiles.bak");
                    if (now == theirs_merged) {
                        EXPECT_EQ(backup, theirs);
                    } else {
                        EXPECT_TRUE(now == f.expected || now == theirs) << "the GRF path holds a mixture";
                        EXPECT_TRUE(backup == f.old || backup == theirs);
                    }
                    continue;
                }
                EXPECT_EQ(r.status, 2);
                if (ends_with(r.out, "tiles.grf was changed while it was being patched\n")) ++changed;
                EXPECT_EQ(now, theirs);
                EXPECT_FALSE(s.exists("tiles.bak"));
            }
        }
        std::printf("%s: changed %d, completed %d\n", engine.name, changed, completed);
        EXPECT_GT(changed, 0) << "no rewrite came while the run went on";
    }
}

// A closed pipe and a file size limit end the run with its own message and status 2.
TEST(Streams, AClosedPipeAndAFileSizeLimitAreReported) {
    Scratch s;
    // A listing far larger than a pipe holds, so that the reader is gone before it ends.
    std::vector<Entry> entries;
    for (unsigned n = 0; n < 65536; n += 2) entries.push_back({n, pseudo_sprite(bytes_of("x"))});
    s.write("big.spt", spt_file({spt_section(name_field("tiles"), entries)}));
    RunResult piped = run_shell(s, "\"$0\" -l big.spt 2>err | head -c 150 >/dev/null; echo ${PIPESTATUS[0]}");
    EXPECT_EQ(piped.out, "2\n");
    EXPECT_EQ(s.read("err"), bytes_of("Error while writing standard output: Broken pipe\n"));

    const Files& f = small_files();
    lay_out(s, f);
    // Only the program is held to the limit; its messages pass through a pipe.
    RunResult limited =
        run_shell(s, "(ulimit -f 4; exec \"$0\" fix.spt tiles.grf) | cat; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(limited.status, 2) << limited.out;
    EXPECT_TRUE(ends_with(limited.out, "Done:100%  \rError while writing mendrite.tmp: File too large\n")) << limited.out;
    EXPECT_EQ(s.read("tiles.grf"), f.old);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "mendrite.tmp", "tiles.grf"}));
}

// GRF files named on the command line that no section takes are named in the end.
TEST(Arguments, GrfFilesThatNoSectionTakesAreNamed) {
    const Files& f = small_files();
    struct Case {
        std::vector<std::string> args;
        std::string after;  // what follows the last section's messages
        bool patched;
    };
    const Case cases[] = {
        {{"-y", "fix.spt", "tiles.grf", "more.grf", "other.grf"},
         "All done!\nmore.grf was not patched: the patch holds no section for it\n"
         "other.grf was not patched: the patch holds no section for it\n",
         true},
        {{"-y", "fix.spt", "tiles.grf", "missing.grf"},
         "All done!\nmissing.grf was not patched: the patch holds no section for it\n", true},
        {{"-l", "fix.spt", "tiles.grf", "more.grf"}, "Sprites in file: 3, 250\n", false},
        {{"-y", "fix.spt", "tiles.grf"}, "Renaming mendrite.tmp to tiles.grf\nAll done!\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Scratch s;
        lay_out(s, f);
        s.write("more.grf", f.old);
        s.write("other.grf", f.old);
        RunResult r = run_tool(s, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.out, c.after)) << r.out;
        EXPECT_EQ(s.read("tiles.grf"), c.patched ? f.expected : f.old);
        EXPECT_EQ(s.read("more.grf"), f.old);
        EXPECT_EQ(s.read("other.grf"), f.old);
    }
}

// A pipe closed early in a run whose tail is walked on several threads: they are stopped
// before the run ends, as on any other way out, and nothing is replaced.
TEST(Streams, AClosedPipeDuringTheParallelWalkEndsTheRunCleanly) {
    const Files f = files_of(170000, {{1, sample_sprite(9001)}});
    // On a busy machine the run can finish before `head` has gone: then the pipe closed
    // too late for this test, and the run is made again.
    std::optional<Scratch> scratch;
    RunResult r;
    for (int attempt = 0; attempt < 10; ++attempt) {
        scratch.emplace();
        lay_out(*scratch, f);
        r = run_shell(*scratch, "\"$0\" -y fix.spt tiles.grf 2>err | head -c 200 >/dev/null; echo ${PIPESTATUS[0]}");
        if (r.out != "1\n") break;
    }
    Scratch& s = *scratch;
    EXPECT_EQ(r.out, "2\n");
    EXPECT_EQ(s.read("err"), bytes_of("Error while writing standard output: Broken pipe\n"));
    EXPECT_EQ(s.read("tiles.grf"), f.old);
    EXPECT_EQ(s.list(), (std::vector<std::string>{"err", "fix.spt", "mendrite.tmp", "tiles.grf"}));
}

// A self-contained patch reads itself from its running image: not from a name that is
// gone (the file rebuilt meanwhile), nor from a file of its name in the current folder.
Bytes packed(const Bytes& patch) {
    const Bytes exe = read_file(MENDRITE_EXE);
    const MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
    return self_contained(exe, patch, start.a, start.b);
}

// The small files, with their patch as the self-contained program "fix" beside them.
void lay_out_packed(const Scratch& s, const Files& f) {
    lay_out(s, f);
    s.write("fix", packed(f.patch));
    ASSERT_EQ(::chmod(s.path("fix").c_str(), 0755), 0);
}

TEST(OwnImage, ASelfContainedPatchWhoseFileIsGoneStillAppliesItself) {
    const Files& f = small_files();
    Scratch s;
    ASSERT_NO_FATAL_FAILURE(lay_out_packed(s, f));
    // Started from its descriptor once its name is removed, as when it is rebuilt.
    RunResult r = run_shell(s, "exec 3<fix && rm fix && exec /proc/self/fd/3 -y");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(ends_with(r.out, "Renaming mendrite.tmp to tiles.grf\nAll done!\n")) << r.out;
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
}

// The running self-contained patch as the GRF file, by any name: it would be rewritten
// under itself.
TEST(OwnImage, ASelfContainedPatchIsNotItsOwnGrfFile) {
    const Files& f = small_files();
    Scratch s;
    ASSERT_NO_FATAL_FAILURE(lay_out_packed(s, f));
    ASSERT_EQ(::link(s.path("fix").c_str(), s.path("other.grf").c_str()), 0);
    RunOptions self;
    self.executable = s.path("fix");
    RunResult r = run_tool(s, {"-y", "other.grf"}, self);
    EXPECT_EQ(r.out, kBanner +
                         "Warning, this SPT file was generated from tiles.GRF.\n"
                         "Are you sure you want to apply it to other.grf? [Y/N] Y\n"
                         "Refusing to patch other.grf: it is the patch file\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("fix"), packed(f.patch));
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix", "fix.spt", "other.grf", "tiles.grf"}));
}

// Runs `script` in bash, in a mount namespace where /proc is hidden (another user gets
// it in a user namespace of its own, as root there, since mount(8) serves no other user);
// none where that cannot be had (nor for a sanitized program, which cannot run without
// /proc).
std::optional<RunResult> run_without_proc(const Scratch& s, const std::string& script) {
    if (kSanitized) return std::nullopt;
    RunOptions unshare;
    unshare.executable = "/usr/bin/unshare";
    std::vector<std::string> namespaces{"-m", "--propagation", "private"};
    if (::geteuid() != 0) namespaces.insert(namespaces.begin(), "--map-root-user");
    const std::string hide_proc = "mount -t tmpfs none /proc && ";
    auto run = [&](const std::string& what) {
        std::vector<std::string> args = namespaces;
        args.insert(args.end(), {"/bin/bash", "-c", hide_proc + what});
        return run_tool(s, args, unshare);
    };
    if (run("echo hidden").out != "hidden\n") return std::nullopt;
    return run(script);
}

const char kNoHiddenProc[] = "cannot hide /proc in a mount namespace here, or the program is sanitized";

TEST(OwnImage, WithoutProcAFileOfItsNameHereIsNotTheProgram) {
    const Files& f = small_files();
    Scratch s;
    lay_out(s, f);
    // A packed patch called mendrite in the folder, and the plain program on PATH.
    s.write("mendrite", packed(f.patch));
    std::filesystem::create_directories(s.path("bin"));
    s.write("bin/mendrite", read_file(MENDRITE_EXE));
    ASSERT_EQ(::chmod(s.path("mendrite").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(s.path("bin/mendrite").c_str(), 0755), 0);
    const auto r = run_without_proc(s, "PATH=/usr/bin:/bin:" + s.path("bin") + " exec mendrite -y");
    if (!r) GTEST_SKIP() << kNoHiddenProc;
    EXPECT_EQ(r->out, kBanner + "No SPT file specified!\n");
    EXPECT_EQ(r->status, 2);
    EXPECT_EQ(s.read("tiles.grf"), f.old);
    // Started by a path, it is the file at that path.
    const auto by_path = run_without_proc(s, "exec ./mendrite -y");
    ASSERT_TRUE(by_path);
    EXPECT_EQ(by_path->status, 1) << by_path->out;
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
}

// The name it was started under may be any: the system says which file it started.
TEST(OwnImage, WithoutProcItIsTheFileItWasStartedByUnderAnyName) {
    const Files& f = small_files();
    for (const char* start : {"exec -a other ./fix -y", "PATH=/usr/bin:/bin:bin exec -a other fix -y",
                                     "PATH=/usr/bin:/bin:bin exec -a mendrite fix -y"}) {
        SCOPED_TRACE(start);
        Scratch s;
        lay_out(s, f);
        std::filesystem::create_directories(s.path("bin"));
        s.write("fix", packed(f.patch));
        s.write("bin/fix", packed(f.patch));
        ASSERT_EQ(::chmod(s.path("fix").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(s.path("bin/fix").c_str(), 0755), 0);
        const auto r = run_without_proc(s, start);
        if (!r) GTEST_SKIP() << kNoHiddenProc;
        EXPECT_EQ(r->status, 1) << r->out;
        EXPECT_TRUE(ends_with(r->out, "Renaming mendrite.tmp to tiles.grf\nAll done!\n")) << r->out;
        EXPECT_EQ(s.read("tiles.grf"), f.expected);
        EXPECT_EQ(s.list(), (std::vector<std::string>{"bin", "fix", "fix.spt", "tiles.bak", "tiles.grf"}));
    }
}

// The new file gets the old one's ACL, so that no group gains and no named user loses
// access, and its extended attributes.
TEST(Access, TheNewFileKeepsTheOldFilesAclAndAttributes) {
    Scratch s;
    const Files& f = small_files();
    lay_out(s, f);
    const std::string grf = s.path("tiles.grf");
    if (std::system(("setfacl -m g::---,u:nobody:rw- '" + grf + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setfacl is not available here";
    const bool attributes = std::system(("setfattr -n user.origin -v game '" + grf + "' 2>/dev/null").c_str()) == 0;
    const std::string acl_before = str(read_file_via("getfacl -c '" + grf + "'"));
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
    EXPECT_EQ(str(read_file_via("getfacl -c '" + grf + "'")), acl_before);
    EXPECT_EQ(mode_of(grf) & 070, 060u) << "the mask, as the old file had it";
    if (attributes) {
        EXPECT_EQ(str(read_file_via("getfattr --only-values -n user.origin '" + grf + "'")), "game");
    }
}

#ifdef MENDRITE_DYNAMIC_EXE
// Where the new file cannot get the ACL (a file system that keeps none), its bits grant
// no more than the old file's ACL did: the group gets its own entry's bits, not the mask.
TEST(Access, WithoutAnAclTheGroupGetsNoMoreThanItsEntry) {
    Scratch s;
    const Files& f = small_files();
    lay_out(s, f);
    const std::string grf = s.path("tiles.grf");
    ASSERT_EQ(::chmod(grf.c_str(), 0640), 0);
    if (std::system(("setfacl -m g::---,u:nobody:rw- '" + grf + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setfacl is not available here";
    ASSERT_EQ(mode_of(grf), 0660u) << "the mask shows as the group's bits";
    const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, "fsetxattr 1 ENOTSUP; fsetxattr 2 ENOTSUP; fsetxattr 3 ENOTSUP");
    ASSERT_EQ(run.result.status, 1) << run.result.out;
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
    EXPECT_EQ(mode_of(grf), 0600u);
}
#endif


// What getfacl shows of a file's access, without its header.
std::string acl_of(const std::string& path) { return str(read_file_via("getfacl -c '" + path + "' 2>/dev/null")); }

const std::string kRenamed = "\nDone\nRenaming tiles.grf to tiles.bak\nRenaming mendrite.tmp to tiles.grf\nAll done!\n";
const std::vector<std::string> kCompleted{"fix.spt", "tiles.bak", "tiles.grf"};
const std::vector<std::string> kTempLeft{"fix.spt", "mendrite.tmp", "tiles.grf"};

#ifdef MENDRITE_DYNAMIC_EXE
// A folder's default ACL would give every new file its entries: the new GRF file and a
// backup copy carry the old file's access instead, its bits alone where it had no ACL.
TEST(Access, AFoldersDefaultAclWidensNothing) {
    struct Case {
        const char* what;
        const char* own_acl;  // given to the old file, or none
        std::string fault;    // "link 1 EPERM" makes the backup a copy
    };
    const Case cases[] = {
        {"no ACL of its own, the backup a second name", nullptr, ""},
        {"no ACL of its own, the backup a copy", nullptr, "link 1 EPERM"},
        {"an ACL of its own, the backup a copy", "u:daemon:r--", "link 1 EPERM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        const Files& f = small_files();
        lay_out(s, f);
        const std::string grf = s.path("tiles.grf");
        ASSERT_EQ(::chmod(grf.c_str(), 0640), 0);
        if (std::system(("setfacl -d -m u:nobody:rwx '" + s.dir + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "setfacl is not available here";
        if (c.own_acl) {
            ASSERT_EQ(std::system(("setfacl -m " + std::string(c.own_acl) + " '" + grf + "'").c_str()), 0);
        }
        const std::string before = acl_of(grf);
        ASSERT_EQ(before.find("nobody"), std::string::npos);
        const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, c.fault);
        EXPECT_EQ(tail_of(run.result.out), kRenamed);
        ASSERT_EQ(run.result.status, 1) << run.result.out;
        EXPECT_EQ(s.list(), kCompleted);
        EXPECT_EQ(s.read("tiles.grf"), f.expected);
        EXPECT_EQ(s.read("tiles.bak"), f.old);
        EXPECT_EQ(acl_of(grf), before);
        EXPECT_EQ(acl_of(s.path("tiles.bak")), before);
        EXPECT_EQ(mode_of(grf), 0640u);
        EXPECT_EQ(mode_of(s.path("tiles.bak")), 0640u);
    }
}

// A file system that keeps no owners or modes refuses to set them: the run goes on where
// the new file then grants nobody more than the old one, and stops as before where it
// would grant more or the refusal is of another kind.
TEST(Access, AFileSystemThatKeepsNoModesTakesTheNewFileIfItGrantsNoMore) {
    const Files& f = small_files();
    struct Case {
        const char* what;
        unsigned old_mode;
        std::string fault;
        std::string error;  // the run's last message, or none where it completes
        unsigned new_mode;
    };
    const Case cases[] = {
        {"no modes", 0640, "fchmod 1 ENOSYS", "", 0600},
        {"no modes, no owners", 0644, "fchown 1 ENOSYS; fchown 2 ENOSYS; fchmod 1 ENOSYS", "", 0600},
        {"modes not supported", 0640, "fchmod 1 EOPNOTSUPP", "", 0600},
        {"modes it cannot store", 0660, "fchown 1 EPERM; fchown 2 EPERM; fchmod 1 EPERM", "", 0600},
        {"no modes, the backup a copy", 0640, "link 1 EPERM; fchmod 1 ENOSYS; fchmod 2 ENOSYS", "", 0600},
        {"the new file would be writable where the old was not", 0400, "fchmod 1 ENOSYS",
         "Error while writing mendrite.tmp: Function not implemented\n", 0},
        {"another failure", 0640, "fchmod 1 EIO", "Error while writing mendrite.tmp: Input/output error\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        lay_out(s, f);
        ASSERT_EQ(::chmod(s.path("tiles.grf").c_str(), c.old_mode), 0);
        const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, c.fault);
        ASSERT_TRUE(run.fired);
        if (c.error.empty()) {
            EXPECT_EQ(tail_of(run.result.out), kRenamed);
            EXPECT_EQ(run.result.status, 1) << run.result.out;
            EXPECT_EQ(s.list(), kCompleted);
            EXPECT_EQ(s.read("tiles.grf"), f.expected);
            EXPECT_EQ(s.read("tiles.bak"), f.old);
            EXPECT_EQ(mode_of(s.path("tiles.grf")), c.new_mode);
        } else {
            EXPECT_TRUE(ends_with(run.result.out, "Done:100%  \r" + c.error)) << run.result.out;
            EXPECT_EQ(run.result.status, 2);
            EXPECT_EQ(s.list(), kTempLeft);
            EXPECT_EQ(s.read("tiles.grf"), f.old);
            EXPECT_EQ(s.read("mendrite.tmp"), f.expected);
        }
    }
}

// Where the file system keeps no locks, creating the temporary file where none stands is
// the lock: the run goes on, and one that finds a leftover there names it and stops,
// since it cannot tell a failed run's file from one that another run is writing.
TEST(Locks, WithoutLocksTheTemporaryFilesCreationIsTheLock) {
    const Files& f = small_files();
    const std::string named =
        "mendrite.tmp exists, and this file system cannot tell whether another run is writing it; if none is, "
        "remove it\n";
    struct Case {
        const char* what;
        std::string fault;
        bool leftover;
        std::string out;  // after the banner, or the tail of a completed run
        int status;
    };
    const Case cases[] = {
        {"no locks available", "flock 1 ENOLCK", false, kRenamed, 1},
        {"locks not supported", "flock 1 EOPNOTSUPP", false, kRenamed, 1},
        {"no lock call", "flock 1 ENOSYS", false, kRenamed, 1},
        {"a leftover, no locks available", "flock 1 ENOLCK", true, named, 2},
        {"a leftover, locks not supported", "flock 1 EOPNOTSUPP", true, named, 2},
        {"a leftover, no lock call", "flock 1 ENOSYS", true, named, 2},
        {"a lock that fails otherwise", "flock 1 EIO", false, "Can't lock mendrite.tmp: Input/output error\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        lay_out(s, f);
        if (c.leftover) s.write("mendrite.tmp", bytes_of("a failed run's"));
        const auto before = s.list();
        const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, c.fault);
        ASSERT_TRUE(run.fired);
        EXPECT_EQ(run.result.status, c.status) << run.result.out;
        if (c.status == 1) {
            EXPECT_EQ(tail_of(run.result.out), c.out);
            EXPECT_EQ(s.list(), kCompleted);
            EXPECT_EQ(s.read("tiles.grf"), f.expected);
            EXPECT_EQ(s.read("tiles.bak"), f.old);
        } else {
            EXPECT_EQ(run.result.out, kBanner + c.out);
            EXPECT_EQ(s.list(), before);
            EXPECT_EQ(s.read("tiles.grf"), f.old);
            if (c.leftover) {
                EXPECT_EQ(s.read("mendrite.tmp"), bytes_of("a failed run's"));
            }
        }
    }
}
#endif


// A volume of another file system mounted at the scratch folder for as long as it lives,
// where the machine allows; `why_not` says why not.
class Volume {
public:
    enum Kind { fuse_fat, loop_xfs };
    Volume(const Scratch& s, Kind kind) : dir_(s.dir), image_(s.dir + ".image"), kind_(kind) {
        const char* tools = kind == fuse_fat ? "command -v fusefat && command -v mkfs.vfat && test -e /dev/fuse"
                                             : "command -v mkfs.xfs && test -e /dev/loop-control";
        if (shell("{ " + std::string(tools) + "; } >/dev/null 2>&1") != 0) {
            why_not = kind == fuse_fat ? "needs fusefat, mkfs.vfat (dosfstools) and /dev/fuse"
                                       : "needs mkfs.xfs (xfsprogs) and loop devices";
            return;
        }
        if (kind == loop_xfs && ::geteuid() != 0) {
            why_not = "needs root to mount a loop device";
            return;
        }
        if (kind == fuse_fat && ::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not = "needs /dev/fuse open to this user";
            return;
        }
        const std::string make = kind == fuse_fat ? "truncate -s 32M '" + image_ + "' && mkfs.vfat '" + image_ + "'"
                                                  : "truncate -s 400M '" + image_ + "' && mkfs.xfs -q -m reflink=1 '" +
                                                        image_ + "'";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        if (shell(make + " >/dev/null 2>&1") != 0 || !mount()) why_not = "cannot make or mount the volume here";
    }
    ~Volume() {
        unmount();
        std::filesystem::remove(image_);
    }
    bool remount() { return unmount() && mount(); }

    std::string why_not;

private:
    static int shell(const std::string& command) {
        return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\"; " + command).c_str());
    }
    bool mount() {
        mounted_ = shell(kind_ == fuse_fat ? "fusefat -o rw+ '" + image_ + "' '" + dir_ + "' >/dev/null 2>&1"
                                           : "mount -o loop '" + image_ + "' '" + dir_ + "' >/dev/null 2>&1") == 0 &&
                   shell("mountpoint -q '" + dir_ + "'") == 0;
        return mounted_;
    }
    bool unmount() {
        if (!mounted_) return true;
        mounted_ = shell((kind_ == fuse_fat ? "fusermount -u '" : "umount '") + dir_ + "'") != 0;
        return !mounted_;
    }
    std::string dir_, image_;
    Kind kind_;
    bool mounted_ = false;
};

// A FAT volume through FUSE keeps no owners, modes or links: the run goes on, the
// backup is a copy, checked, and both files hold their bytes once the volume is mounted
// again.
TEST(FileSystems, AFatVolumeUnderFuseIsPatchedWithACheckedCopyAsBackup) {
    const Files& f = small_files();
    Scratch s;
    Volume volume(s, Volume::fuse_fat);
    if (!volume.why_not.empty()) GTEST_SKIP() << volume.why_not;
    s.write("fix.spt", f.patch);
    s.write("tiles.grf", f.old);
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(tail_of(r.out), kRenamed);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(s.list(), kCompleted);
    RunResult again = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(tail_of(again.out), "\nDone\nDeleting tiles.grf\nRenaming mendrite.tmp to tiles.grf\nAll done!\n");
    EXPECT_EQ(again.status, 1) << again.out;
    // What the volume holds, read once the driver has let go of everything.
    ASSERT_TRUE(volume.remount());
    EXPECT_EQ(s.list(), kCompleted);
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
    EXPECT_EQ(s.read("tiles.bak"), f.old);
}

#ifdef MENDRITE_DYNAMIC_EXE
// Where the file system shares extents, the backup copy is a clone of the old file.
TEST(FileSystems, OnXfsTheBackupCopySharesTheOldFilesExtents) {
    const Files& f = small_files();
    Scratch s;
    Volume volume(s, Volume::loop_xfs);
    if (!volume.why_not.empty()) GTEST_SKIP() << volume.why_not;
    s.write("fix.spt", f.patch);
    s.write("tiles.grf", f.old);
    ASSERT_EQ(::chmod(s.path("tiles.grf").c_str(), 0640), 0);
    // A second name keeps the old file, so that its extents stay shared with the copy's.
    ASSERT_EQ(::link(s.path("tiles.grf").c_str(), s.path("kept.grf").c_str()), 0);
    const ShimRun run = run_with_shim(s, {"fix.spt", "tiles.grf"}, "link 1 EPERM");
    ASSERT_TRUE(run.fired);
    EXPECT_EQ(tail_of(run.result.out), kRenamed);
    EXPECT_EQ(run.result.status, 1) << run.result.out;
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "kept.grf", "tiles.bak", "tiles.grf"}));
    EXPECT_EQ(s.read("tiles.grf"), f.expected);
    EXPECT_EQ(s.read("tiles.bak"), f.old);
    EXPECT_EQ(mode_of(s.path("tiles.bak")), 0640u);
    const std::string extents = str(read_file_via("PATH=\"$PATH:/usr/sbin:/sbin\" filefrag -v '" + s.path("tiles.bak") + "' 2>&1"));
    if (extents.find("extent") == std::string::npos) GTEST_SKIP() << "filefrag (e2fsprogs) cannot show extents here";
    EXPECT_NE(extents.find("shared"), std::string::npos) << extents;
}
#endif

}  // namespace
#endif  // POSIX
