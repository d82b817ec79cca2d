// What a careless command line, a second run, a closed stream or an odd file in the
// wrong place must never do: lose the old GRF file or leave a damaged one.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <thread>

#include "harness.h"

namespace {

// Starts the patch tool and the pack tool in scratch folders and compares exit status, printed
// text and the bytes left on disk with exact expectations. Many tests are tables: a case gets a
// fresh Scratch, the common files, then its own setup, and one run of the tool follows. The
// constants here are the shared input, and the small helpers below them make links, FIFOs and
// folders. The concurrency tests start two runs in one folder at growing delays and accept any
// outcome that leaves whole files. The patch tool ends with 1 when it got through its work and
// with 2 when it refused or failed; the pack tool's success is 0.
const std::vector<Bytes> kOld{sample_sprite(1), sample_sprite(2), sample_sprite(3)};
// Sprite numbers count from 0, as records_after below shows by using them as an index, so this
// entry replaces the middle one of the three old sprites and leaves a neighbour on either side.
const std::vector<Entry> kEntries{{1, sample_sprite(40)}};
// The section is recorded for "tiles", so patching tiles.grf asks nothing, while a name such as
// other.grf brings the warning and needs -y or an answer. It is built from kEntries and must stay
// below it, since objects in one source file are initialised in order of definition.
const Bytes kPatch = spt_file({spt_section(name_field("tiles"), kEntries)});

// A failed ASSERT_ leaves only the helper, not the test that called it: the failure is recorded
// and the test goes on. The macro also requires the helper to return void.
void make_fifo(const Scratch& s, const std::string& name) { ASSERT_EQ(::mkfifo(s.path(name).c_str(), 0644), 0); }
// The target is stored as given, without the scratch path in front. A relative one is resolved
// from the folder the link stands in, which lets "nowhere" dangle and "/dev/null" lead out to the
// device.
void make_link(const Scratch& s, const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), s.path(name).c_str()), 0);
}
// Both names lie in the scratch folder and lead to the same file, so comparing paths as text
// cannot tell that they are one. The new name must not exist yet, or link() fails.
void make_hard_link(const Scratch& s, const std::string& from, const std::string& name) {
    ASSERT_EQ(::link(s.path(from).c_str(), s.path(name).c_str()), 0);
}
void make_dir(const Scratch& s, const std::string& name) { std::filesystem::create_directory(s.path(name)); }

// Each row is one command line that must end with status 2, print exactly the given text after the
// banner and leave the folder's names as they were, so a backup or temporary file made too early
// shows up as a new name.
TEST(Safety, WrongPlacesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(const Scratch&)> setup;
        std::vector<std::string> args;
        std::string out;  // after the banner
    };
    // Where the GRF name does not match the section, the expected text has the question first and
    // the refusal after it. The rows with a FIFO or /dev/zero could hang instead of failing if the
    // tool read the file before looking at its type: a plain open of a FIFO waits for a writer,
    // and /dev/zero has no end.
    const Case cases[] = {
        {"a GRF file named like its backup", [](const Scratch& s) { s.write("tiles.bak", grf_file(kOld)); },
         {"-y", "fix.spt", "tiles.bak"}, "Refusing to patch tiles.bak: it is its own backup file\n"},
        {"a GRF file named like its backup in another case",
         [](const Scratch& s) {
             // Where the file system tells upper from lower case, these would be two separate
             // files. The hard link makes both names lead to one file, as they would on a file
             // system that ignores case.
             s.write("tiles.BAK", grf_file(kOld));
             make_hard_link(s, "tiles.BAK", "tiles.bak");
         },
         {"-y", "fix.spt", "tiles.BAK"}, "Refusing to patch tiles.BAK: it is its own backup file\n"},
        {"the patch file at the backup path", [](const Scratch& s) { s.write("tiles.bak", kPatch); },
         {"-y", "tiles.bak", "tiles.grf"}, "Refusing to patch tiles.grf: the patch file is at its backup path\n"},
        {"the patch file linked at the backup path", [](const Scratch& s) { make_hard_link(s, "fix.spt", "tiles.bak"); },
         {"fix.spt", "tiles.grf"}, "Refusing to patch tiles.grf: the patch file is at its backup path\n"},
        {"the patch file as the GRF file",
         [](const Scratch& s) {
             // The common files are already written, and link() does not replace an existing name,
             // so the old GRF file has to go first.
             std::filesystem::remove(s.path("tiles.grf"));
             make_hard_link(s, "fix.spt", "tiles.grf");
         },
         {"fix.spt", "tiles.grf"}, "Refusing to patch tiles.grf: it is the patch file\n"},
        {"the patch file named as the GRF file", [](const Scratch&) {}, {"-y", "fix.spt", "fix.spt"},
         "Warning, this SPT file was generated from tiles.GRF.\n"
         "Are you sure you want to apply it to fix.spt? [Y/N] Y\nRefusing to patch fix.spt: it is the patch file\n"},
        {"a folder at the backup path", [](const Scratch& s) { make_dir(s, "tiles.bak"); }, {"fix.spt", "tiles.grf"},
         "Can't keep a backup at tiles.bak: not a regular file\n"},
        {"a dangling link at the backup path", [](const Scratch& s) { make_link(s, "nowhere", "tiles.bak"); },
         {"fix.spt", "tiles.grf"}, "Can't keep a backup at tiles.bak: not a regular file\n"},
        {"a link to the GRF file at the backup path", [](const Scratch& s) { make_link(s, "tiles.grf", "tiles.bak"); },
         {"fix.spt", "tiles.grf"}, "Can't keep a backup at tiles.bak: not a regular file\n"},
        {"a link to a file at the backup path",
         [](const Scratch& s) {
             // The link leads to a regular file, so the expected message can only come from a
             // check of the link itself; one that followed it would find nothing odd.
             s.write("other", bytes_of("other"));
             make_link(s, "other", "tiles.bak");
         },
         {"fix.spt", "tiles.grf"}, "Can't keep a backup at tiles.bak: not a regular file\n"},
        {"a FIFO at the backup path", [](const Scratch& s) { make_fifo(s, "tiles.bak"); }, {"fix.spt", "tiles.grf"},
         "Can't keep a backup at tiles.bak: not a regular file\n"},
        {"a device at the backup path", [](const Scratch& s) { make_link(s, "/dev/null", "tiles.bak"); },
         {"fix.spt", "tiles.grf"}, "Can't keep a backup at tiles.bak: not a regular file\n"},
        {"a folder as the GRF file", [](const Scratch& s) { make_dir(s, "dir.grf"); }, {"-y", "fix.spt", "dir.grf"},
         "Warning, this SPT file was generated from tiles.GRF.\n"
         "Are you sure you want to apply it to dir.grf? [Y/N] Y\nCan't patch dir.grf: not a regular file\n"},
        {"a FIFO as the GRF file", [](const Scratch& s) { make_fifo(s, "pipe.grf"); }, {"-y", "fix.spt", "pipe.grf"},
         "Warning, this SPT file was generated from tiles.GRF.\n"
         "Are you sure you want to apply it to pipe.grf? [Y/N] Y\nCan't patch pipe.grf: not a regular file\n"},
        {"a link to a device as the GRF file", [](const Scratch& s) { make_link(s, "/dev/zero", "zero.grf"); },
         {"-y", "fix.spt", "zero.grf"},
         "Warning, this SPT file was generated from tiles.GRF.\n"
         "Are you sure you want to apply it to zero.grf? [Y/N] Y\nCan't patch zero.grf: not a regular file\n"},
        {"the patch file at the temporary path", [](const Scratch& s) { s.write("mendrite.tmp", kPatch); },
         {"mendrite.tmp", "tiles.grf"}, "Refusing to remove mendrite.tmp: it is the patch file\n"},
        {"the patch file linked at the temporary path",
         [](const Scratch& s) { make_hard_link(s, "fix.spt", "mendrite.tmp"); }, {"fix.spt", "tiles.grf"},
         "Refusing to remove mendrite.tmp: it is the patch file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        s.write("tiles.grf", grf_file(kOld));
        s.write("fix.spt", kPatch);
        // Runs after the common files are written, because some rows remove or link them, and
        // before the listing is taken, so that the row's own files count as already there.
        c.setup(s);
        const auto before = s.list();
        // The old file, or the patch where the patch stands there.
        const Bytes grf_before = s.read("tiles.grf");
        // Checks the setup rather than the tool: the comparison after the run would prove little
        // if the path held something unexpected from the start.
        ASSERT_TRUE(grf_before == grf_file(kOld) || grf_before == kPatch);
        RunResult r = run_tool(s, c.args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), before) << "a file was made or removed";
        EXPECT_EQ(s.read("tiles.grf"), grf_before);
        EXPECT_EQ(s.read("fix.spt"), kPatch);
    }
}

// The table above reaches a device through a link; here the node itself stands at the backup path,
// so a check that turned away links alone would let it pass. The node is made first, so that the
// test is skipped before it has done anything else.
TEST(Safety, ADeviceNodeAtTheBackupPathIsNoBackup) {
    Scratch s;
    if (::mknod(s.path("tiles.bak").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    s.write("tiles.grf", grf_file(kOld));
    s.write("fix.spt", kPatch);
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(r.out, kBanner + "Can't keep a backup at tiles.bak: not a regular file\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(s.read("tiles.grf"), grf_file(kOld));
}

// A link to the GRF file is replaced by the new file, and the backup is the link; a later
// run then finds a link at the backup path and keeps its hands off.
TEST(Safety, ALinkedGrfFileIsReplacedByTheNewFile) {
    Scratch s;
    make_dir(s, "data");
    s.write("data/real.grf", grf_file(kOld));
    make_link(s, "data/real.grf", "tiles.grf");
    s.write("fix.spt", kPatch);
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(s.read("tiles.grf"), expected_merge(kOld, kEntries));
    // read_symlink throws if the backup is not a link, which also fails the test. The relative
    // target still resolves, because the backup lies in the same folder as the link did, so the
    // old bytes can be reached through it.
    EXPECT_EQ(std::filesystem::read_symlink(s.path("tiles.bak")), "data/real.grf");
    EXPECT_EQ(s.read("data/real.grf"), grf_file(kOld));
    RunResult again = run_tool(s, {"fix.spt", "tiles.grf"});
    EXPECT_EQ(again.out, kBanner + "Can't keep a backup at tiles.bak: not a regular file\n");
    EXPECT_EQ(s.read("tiles.grf"), expected_merge(kOld, kEntries));
}

// A newly opened file gets the lowest free descriptor. With 0 closed, the patch could become
// standard input and its bytes be taken as the answer; with 1 or 2 closed, messages could end up
// inside a file the tool has open.
TEST(Safety, ClosedStandardStreamsAreNotTakenByFiles) {
    struct Case {
        const char* what;
        std::vector<int> closed;
        std::vector<std::string> args;
        std::string out;
        Bytes grf;
    };
    const Case cases[] = {
        // The question reads the end of input, not the patch.
        {"standard input", {0}, {"fix.spt", "other.grf"},
         kBanner + "Warning, this SPT file was generated from tiles.GRF.\n"
                   "Are you sure you want to apply it to other.grf? [Y/N] Skipping file\n",
         grf_file(kOld)},
        {"all three", {0, 1, 2}, {"-y", "fix.spt", "other.grf"}, "", expected_merge(kOld, kEntries)},
        {"standard output", {1}, {"-y", "fix.spt", "other.grf"}, "", expected_merge(kOld, kEntries)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        s.write("other.grf", grf_file(kOld));
        s.write("fix.spt", kPatch);
        RunOptions options;
        options.closed = c.closed;
        RunResult r = run_tool(s, c.args, options);
        EXPECT_EQ(r.out, c.out);
        // A skipped file and a patched one both end with 1, so the status cannot tell them apart;
        // the bytes of other.grf compared next do. With standard output closed they are also the
        // only sign that the patch was applied.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.read("other.grf"), c.grf);
        EXPECT_EQ(s.read("fix.spt"), kPatch);
    }
}

// Each write to /dev/full fails with "No space left on device". The help text and the listing are
// held to the same rule as a patching run: output that was lost must show in the status and on
// standard error.
TEST(Safety, StandardOutputThatCannotBeWrittenFailsTheRun) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    const std::vector<std::vector<std::string>> runs{{"-h"}, {"-l", "fix.spt"}, {"-y", "fix.spt", "tiles.grf"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        Scratch s;
        s.write("tiles.grf", grf_file(kOld));
        s.write("fix.spt", kPatch);
        RunOptions options;
        options.stdout_path = "/dev/full";
        RunResult r = run_tool(s, args, options);
        EXPECT_EQ(r.err, "Error while writing standard output: No space left on device\n");
        EXPECT_EQ(r.status, 2);
        // In the patching run this means that the output error is met before the new file takes
        // the old one's name. The other two runs name no GRF file.
        EXPECT_EQ(s.read("tiles.grf"), grf_file(kOld));
    }
}

// Large enough that two runs overlap.
struct Folder {
    std::vector<Bytes> records;
    Folder() {
        // Record i is sample_sprite(i), so an entry {5, sample_sprite(905)} puts a record from far
        // outside this range in place of number 5.
        for (unsigned i = 0; i < 6000; ++i) records.push_back(sample_sprite(i));
    }
};

// Starts the second run `delay_us` after the first, in the same folder, and waits for both.
std::pair<RunResult, RunResult> run_side_by_side(const Scratch& s, const std::vector<std::string>& first,
                                                 const std::vector<std::string>& second, int delay_us) {
    RunOptions one;
    one.streams = "1";
    RunOptions two;
    two.streams = "2";
    Running a = start_tool(s, first, one);
    // The sleep lasts at least this long and counts from the return of start_tool, so the overlap
    // varies from machine to machine. The callers therefore accept both a finished and a refused
    // run.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    Running b = start_tool(s, second, two);
    // Both runs have been started by now, so waiting for the first does not hold up the second.
    RunResult ra = wait_tool(s, a);
    return {ra, wait_tool(s, b)};
}

// Each run has its own patch, GRF file and backup; the one thing they share is the temporary name.
// A run either finishes with its own entries merged or steps back with the busy message and leaves
// its GRF file alone.
TEST(Concurrency, TwoRunsInOneFolderNeverShareTheTemporaryFile) {
    const Folder f;
    const std::vector<Entry> for_a{{5, sample_sprite(905)}};
    const std::vector<Entry> for_b{{7, sample_sprite(907)}};
    const std::string busy = "Another run is writing mendrite.tmp\n";
    int refused = 0;
    int runs = 0;
    // From 0 to 6000 in steps of 300 makes 21 rounds, or 42 runs, with the second run starting at
    // ever later points of the first.
    for (int delay_us = 0; delay_us <= 6000; delay_us += 300) {
        SCOPED_TRACE("second run started after " + std::to_string(delay_us) + " us");
        Scratch s;
        s.write("a.grf", grf_file(f.records));
        s.write("b.grf", grf_file(f.records));
        s.write("a.spt", spt_file({spt_section(name_field("a"), for_a)}));
        s.write("b.spt", spt_file({spt_section(name_field("b"), for_b)}));
        const auto [ra, rb] = run_side_by_side(s, {"a.spt", "a.grf"}, {"b.spt", "b.grf"}, delay_us);
        int completed = 0;
        // Both tuples must have the same type to stand in one list; the names decay to const
        // char*, and the results and entries are copied in.
        for (const auto& [r, name, entries] : {std::tuple{ra, "a", for_a}, std::tuple{rb, "b", for_b}}) {
            const std::string grf = std::string(name) + ".grf";
            if (r.status == 1) {
                ++completed;
                EXPECT_EQ(s.read(grf), expected_merge(f.records, entries)) << name;
                EXPECT_EQ(s.read(std::string(name) + ".bak"), grf_file(f.records)) << name;
            } else {
                ++refused;
                EXPECT_EQ(r.status, 2) << r.out;
                // Compares the end of the output only. The message has 36 characters: with 100
                // characters printed the comparison starts at 64, and with 10 it starts at 0.
                // Without std::min the subtraction would wrap and substr would throw.
                EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), busy.size())), busy) << r.out;
                EXPECT_EQ(s.read(grf), grf_file(f.records)) << name;
            }
        }
        // The two runs must not turn each other away: whoever holds the temporary file has to
        // finish.
        EXPECT_GE(completed, 1);
        runs += 2;
    }
    // Printed and not asserted, since how often the runs collide depends on the machine. A count
    // of 0 tells a reader that no overlap was exercised.
    std::printf("runs refused because the other was writing: %d of %d\n", refused, runs);
}

TEST(Concurrency, TwoRunsOnOneFileLeaveAWholeFile) {
    const Folder f;
    const std::vector<Entry> first_entries{{5, sample_sprite(905)}};
    const std::vector<Entry> second_entries{{7, sample_sprite(907)}};
    const Bytes old = grf_file(f.records);
    const Bytes one = expected_merge(f.records, first_entries);
    const Bytes two = expected_merge(f.records, second_entries);
    // Gives the records as they stand after one patch, so that expected_merge can apply the other
    // on top. Entry numbers index the list unchecked and must stay below its 6000 records.
    auto records_after = [&](const std::vector<Entry>& entries) {
        auto r = f.records;
        for (const auto& e : entries) r[e.number] = e.record;
        return r;
    };
    // The five whole files the path may hold: untouched, either patch alone, or both patches in
    // either order. Any other content is a mixture.
    const std::vector<Bytes> whole{old, one, two, expected_merge(records_after(first_entries), second_entries),
                                expected_merge(records_after(second_entries), first_entries)};
    for (int delay_us = 0; delay_us <= 6000; delay_us += 600) {
        SCOPED_TRACE("second run started after " + std::to_string(delay_us) + " us");
        Scratch s;
        s.write("tiles.grf", old);
        s.write("one.spt", spt_file({spt_section(name_field("tiles"), first_entries)}));
        s.write("two.spt", spt_file({spt_section(name_field("tiles"), second_entries)}));
        const auto [ra, rb] = run_side_by_side(s, {"one.spt", "tiles.grf"}, {"two.spt", "tiles.grf"}, delay_us);
        for (const RunResult& r : {ra, rb}) {
            // A finished run needs no explanation here; what it wrote is judged by the comparison
            // with the whole files below.
            if (r.status == 1) continue;
            EXPECT_EQ(r.status, 2);
            // The last: the other run has linked the backup, which changes the file it read.
            const bool explained = r.out.find("Another run is writing mendrite.tmp\n") != std::string::npos ||
                                   r.out.find("tiles.grf was replaced while it was being patched\n") != std::string::npos ||
                                   r.out.find("tiles.grf was changed while it was being patched\n") != std::string::npos;
            EXPECT_TRUE(explained) << r.out;
        }
        const Bytes now = s.read("tiles.grf");
        EXPECT_TRUE(std::find(whole.begin(), whole.end(), now) != whole.end()) << "the GRF path holds a mixture";
        // This holds even when both runs finish: the later one must not put the already patched
        // file in place of the first backup.
        EXPECT_EQ(s.read("tiles.bak"), old);
    }
}

class AsRoot : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the chown calls there can count on
    // being root.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    }
};

// The new file belongs to whoever owned the old one, where the system allows; a file
// that changes hands keeps no set-ID bits.
TEST_F(AsRoot, TheNewFileKeepsTheOldOwnerWhereItCan) {
    struct Case {
        const char* what;
        int uid;                      // the run's user, -1 for root
        std::vector<unsigned> groups;  // its supplementary groups
        unsigned owner, group, mode;  // of the new file
    };
    const unsigned kOwner = 4101, kGroup = 4102, kUser = 4103, kUserGroup = 4104;
    // Root can restore both owner and group, so 06755 survives. An ordinary user cannot give a
    // file away but may hand it to a group it belongs to, and otherwise the file stays with the
    // user's own IDs. In both of those rows the set-ID bits go: 06755 without 06000 is 0755.
    const Case cases[] = {
        {"root", -1, {}, kOwner, kGroup, 06755},
        {"a member of the file's group", static_cast<int>(kUser), {kGroup}, kUser, kGroup, 0755},
        {"another user", static_cast<int>(kUser), {}, kUser, kUserGroup, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        // The run may be made as another user, who has to create and rename files in this folder.
        ASSERT_EQ(::chmod(s.dir.c_str(), 0777), 0);
        s.write("tiles.grf", grf_file(kOld));
        s.write("fix.spt", kPatch);
        ASSERT_EQ(::chown(s.path("tiles.grf").c_str(), kOwner, kGroup), 0);
        // Set after the chown, because a change of owner can clear the set-ID bits.
        ASSERT_EQ(::chmod(s.path("tiles.grf").c_str(), 06755), 0);
        RunOptions options;
        if (c.uid >= 0) {
            options.uid = c.uid;
            options.gid = static_cast<int>(kUserGroup);
            // A row without groups still passes a list, holding just the user's own group, so that
            // the run is plainly not a member of the file's group.
            options.groups = c.groups.empty() ? std::vector<unsigned>{kUserGroup} : c.groups;
        }
        RunResult r = run_tool(s, {"fix.spt", "tiles.grf"}, options);
        ASSERT_EQ(r.status, 1) << r.out;
        struct stat st;
        ASSERT_EQ(::stat(s.path("tiles.grf").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(s.read("tiles.grf"), expected_merge(kOld, kEntries));
        EXPECT_EQ(s.read("tiles.bak"), grf_file(kOld));
    }
}

// Takes the options by value, so the caller's copy stays as it was; an executable set by the
// caller is replaced.
RunResult pack(const Scratch& s, const std::vector<std::string>& args, RunOptions options = {}) {
    options.executable = MENDRITE_PACK_EXE;
    return run_tool(s, args, options);
}

TEST(PackSafety, InputsAreNeverOverwrittenOrMisread) {
    struct Case {
        const char* what;
        std::function<void(const Scratch&)> setup;
        std::vector<std::string> args;
        std::string out;
    };
    // The rows with -f show that it allows an earlier output to be replaced but not an input,
    // whether that is reached by another spelling, a hard link or a symbolic link. Without -f the
    // mere existence of the output is reported, even when it is the patch itself.
    const Case cases[] = {
        {"the patch under another spelling", [](const Scratch&) {}, {"-f", "-e", "mendrite", "-o", "./fix.spt", "fix.spt"},
         "Refusing to overwrite ./fix.spt\n"},
        {"the executable under another spelling", [](const Scratch&) {},
         {"-f", "-e", "mendrite", "-o", "./mendrite", "fix.spt"}, "Refusing to overwrite ./mendrite\n"},
        {"a second name of the patch", [](const Scratch& s) { make_hard_link(s, "fix.spt", "copy"); },
         {"-f", "-e", "mendrite", "-o", "copy", "fix.spt"}, "Refusing to overwrite copy\n"},
        {"a link to the executable", [](const Scratch& s) { make_link(s, "mendrite", "out"); },
         {"-f", "-e", "mendrite", "-o", "out", "fix.spt"}, "Refusing to overwrite out\n"},
        {"an earlier output, without -f", [](const Scratch& s) { s.write("out", bytes_of("an earlier output")); },
         {"-e", "mendrite", "-o", "out", "fix.spt"}, "out exists: give -f to replace it\n"},
        {"the patch as the output, without -f", [](const Scratch&) {}, {"-e", "mendrite", "-o", "fix.spt", "fix.spt"},
         "fix.spt exists: give -f to replace it\n"},
        {"a script as the executable",
         [](const Scratch& s) { s.write("script", bytes_of("#!/bin/sh\necho this is a script of some length\n")); },
         {"-e", "script", "-o", "out", "fix.spt"}, "script is not an executable\n"},
        {"a patch read from a pipe",
         [](const Scratch& s) {
             // mkfifo fails on a name that exists, so the regular patch is removed first.
             std::filesystem::remove(s.path("fix.spt"));
             make_fifo(s, "fix.spt");
         },
         {"-e", "mendrite", "-o", "out", "fix.spt"}, "Can't pack fix.spt: not a regular file\n"},
    };
    const Bytes exe = read_file(MENDRITE_EXE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        s.write("mendrite", exe);
        ASSERT_EQ(::chmod(s.path("mendrite").c_str(), 0755), 0);
        s.write("fix.spt", kPatch);
        c.setup(s);
        const auto before = s.list();
        RunResult r = pack(s, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(s.list(), before);
        EXPECT_EQ(s.read("mendrite"), exe);
        // In the FIFO row nothing writes to fix.spt, so reading it here would block the test.
        if (std::filesystem::is_regular_file(s.path("fix.spt"))) {
            EXPECT_EQ(s.read("fix.spt"), kPatch);
        }
    }
}

TEST(PackSafety, TheOutputTakesTheExecutablesRealModeWithoutSetId) {
    Scratch s;
    s.write("mendrite", read_file(MENDRITE_EXE));
    ASSERT_EQ(::chmod(s.path("mendrite").c_str(), 04751), 0);
    // The run is given the link, so a mode taken from the link itself instead of its target would
    // show in the result.
    make_link(s, "mendrite", "linked");
    s.write("fix.spt", kPatch);
    // The mask can only be read by setting a new one, so it is put back at once, before any file
    // is created or the tool started.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    RunResult r = pack(s, {"-e", "linked", "-o", "out", "fix.spt"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The set-user-ID bit of 04751 is gone and the mask applies as for any new file: a mask of 022
    // leaves 0751, and 027 leaves 0750.
    EXPECT_EQ(mode_of(s.path("out")), 0751u & ~static_cast<unsigned>(mask));
}

TEST(PackSafety, AFullDiskLeavesAnEarlierOutputAsItWas) {
    Scratch s;
    s.write("fix.spt", kPatch);
    s.write("fix", bytes_of("an earlier output"));
    RunOptions options;
    // Stands in for a full disk: a write past the limit fails with "File too large", provided that
    // the signal sent along with it is ignored. No -o is given, so the output takes the patch's
    // name without its ending, which is the earlier file.
    options.file_size_limit = 64 * 1024;  // far less than the executable
    RunResult r = pack(s, {"-f", "-e", MENDRITE_EXE, "fix.spt"}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Error while writing fix: File too large\n"), std::string::npos) << r.out;
    EXPECT_EQ(s.read("fix"), bytes_of("an earlier output"));
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix", "fix.spt"}));
}

TEST(PackSafety, StandardOutputThatCannotBeWrittenFailsThePack) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    Scratch s;
    s.write("fix.spt", kPatch);
    RunOptions options;
    options.stdout_path = "/dev/full";
    RunResult r = pack(s, {"-e", MENDRITE_EXE, "fix.spt"}, options);
    EXPECT_EQ(r.err, "Error while writing standard output: No space left on device\n");
    EXPECT_EQ(r.status, 2);
    // Neither the output nor a temporary file may stay behind when the run could not report its
    // work.
    EXPECT_EQ(s.list(), std::vector<std::string>{"fix.spt"});
}

}  // namespace
#endif
