// The standard streams as files: an output written to standard output with -o -, and
// paths by which a process names the descriptors it holds (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N), which are no files to replace.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>

#include "patch/self_contained.h"
#include "harness.h"

namespace {

const std::vector<Bytes> kOld = sample_records(8);
const std::vector<Entry> kChanges{{1, sample_sprite(41)}, {3, sample_sprite(43)}};
const std::vector<Bytes> kNew = [] {
    std::vector<Bytes> records = kOld;
    for (const Entry& e : kChanges) records[e.number] = e.record;
    return records;
}();
const Bytes kPatch = spt_file({spt_section(name_field("old"), kChanges)});
const std::string kListing = "Generated from: old.grf\nSprites in file: 1, 3\n";

// Old and new GRF files, their patch, and a folder for temporary files that the runs
// are given, so that what they leave there is seen.
void lay_out(const Scratch& s) {
    s.write("old.grf", grf_file(kOld));
    s.write("new.grf", grf_file(kNew));
    s.write("fix.spt", kPatch);
    std::filesystem::create_directories(native_path(s.path("tmp")));
}

RunOptions tool(const char* executable, const Scratch& s) {
    RunOptions options;
    options.executable = executable;
    const std::string tmp = s.path("tmp");
    options.env = {"TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp};
    return options;
}

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(native_path(folder)))
        names.push_back(utf8_of(entry.path().filename()));
    return names;
}

const std::vector<std::string> kLaidOut{"fix.spt", "new.grf", "old.grf", "tmp"};

// mendrite with the patch appended, as mendrite-pack makes it, and where the patch starts.
struct Packed {
    Bytes image;
    std::string start;
};

Packed packed(const Bytes& patch) {
    const Bytes exe = read_file(MENDRITE_EXE);
    const MarkerStart start = marker_start_for(static_cast<int64_t>(exe.size()));
    return {self_contained(exe, patch, start.a, start.b), std::to_string(marker_start(start.a, start.b))};
}

TEST(StandardOutput, TakesTheWholeOutputAndTheListingGoesToStandardError) {
    struct Case {
        const char* what;
        const char* executable;
        std::vector<std::string> args;
        Bytes out;
        std::string err;
    };
    const Packed self = packed(kPatch);
    const Case cases[] = {
        {"a patch", MENDRITE_DIFF_EXE, {"-o", "-", "old.grf", "new.grf"}, kPatch,
         kListing + "Wrote standard output\n"},
        {"a patch, -o given last", MENDRITE_DIFF_EXE, {"old.grf", "-o", "out.spt", "new.grf", "-o-"}, kPatch,
         kListing + "Wrote standard output\n"},
        {"a self-contained patch", MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "-o", "-", "fix.spt"}, self.image,
         kListing + "Wrote standard output: the patch starts at offset " + self.start + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        lay_out(s);
        const RunResult r = run_tool(s, c.args, tool(c.executable, s));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == str(c.out)) << r.out.size() << " bytes, not " << c.out.size();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(s.list(), kLaidOut);
        EXPECT_EQ(entries_of(s.path("tmp")), std::vector<std::string>{});
    }
}

// A run that fails writes nothing there, even where it fails after most of its output
// was made; its words are on standard error.
TEST(StandardOutput, AFailedRunWritesNothingThere) {
    const Bytes grf = grf_file(kOld);
    const std::string not_mendrite = std::string(MENDRITE_DIFF_EXE) + " is not a mendrite executable\n";
    struct Case {
        const char* what;
        const char* executable;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"a later pair that no patch can make", MENDRITE_DIFF_EXE,
         {"-o", "-", "old.grf", "new.grf", "old.grf", "bad.grf"},
         "old.grf holds 8 sprites and bad.grf holds 7: a patch can only replace sprites. No patch was written.\n"},
        {"a bad record at the new file's end", MENDRITE_DIFF_EXE, {"-o", "-", "old.grf", "cut.grf"},
         short_read(5, 1) + "\nThe error is in cut.grf, sprite 8. No patch was written.\n"},
        {"a missing input", MENDRITE_DIFF_EXE, {"-o", "-", "old.grf", "none.grf"},
         "Can't open none.grf: " + missing_file_text() + "\n"},
        {"a usage error", MENDRITE_DIFF_EXE, {"-o", "-", "old.grf"},
         "usage: mendrite-diff [-f] [-n NAME] [-o PATCH.spt] [-p PALETTE] [--nearest] OLD.grf NEW [OLD.grf NEW ...]\n"},
        {"another program to copy", MENDRITE_PACK_EXE, {"-e", MENDRITE_DIFF_EXE, "-o", "-", "fix.spt"}, not_mendrite},
        {"an invalid patch", MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "-o", "-", "old.grf"}, "This is not a SPT file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        lay_out(s);
        s.write("bad.grf", grf_file(sample_records(7)));
        s.write("cut.grf", Bytes(grf.begin(), grf.end() - 6) + Bytes{0x05, 0x00, 0xFF, 1});
        const auto before = s.list();
        const RunResult r = run_tool(s, c.args, tool(c.executable, s));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(s.list(), before);
        EXPECT_EQ(entries_of(s.path("tmp")), std::vector<std::string>{});
    }
}

#ifndef _WIN32
TEST(StandardOutput, AClosedPipeFailsTheRun) {
    struct Case {
        const char* executable;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {MENDRITE_DIFF_EXE, {"-o", "-", "old.grf", "new.grf"},
         kListing + "Error while writing standard output: Broken pipe\n"},
        {MENDRITE_PACK_EXE, {"-e", MENDRITE_EXE, "-o", "-", "fix.spt"},
         kListing + "Error while writing standard output: Broken pipe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        Scratch s;
        lay_out(s);
        RunOptions options = tool(c.executable, s);
        options.output_to_closed_pipe = true;
        const RunResult r = run_tool(s, c.args, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(s.list(), kLaidOut);
        EXPECT_EQ(entries_of(s.path("tmp")), std::vector<std::string>{});
    }
}

// The links of /dev as a system has them, for runs that name them.
const char kDevLinks[] = "fd l\nstderr l\nstdin l\nstdout l\n";

// Runs `script` in bash, the program as $0 (not by exec, so that the namespace's /dev can
// be listed after it), where naming /dev/stdin and its like can do
// no harm: where this user cannot write in /dev, there; else (as root) in a mount
// namespace whose /dev is a folder of its own holding the same links, which `dev` then
// lists. None where that cannot be had.
std::optional<RunResult> run_naming_dev(const Scratch& s, const std::string& script, const char* program,
                                        std::string* dev) {
    RunOptions options;
    if (::access("/dev", W_OK) != 0) {
        options.executable = "/bin/bash";
        RunResult r = run_tool(s, {"-c", script, program}, options);
        *dev = kDevLinks;
        for (const char* link : {"/dev/fd", "/dev/stdin", "/dev/stdout", "/dev/stderr"}) {
            struct stat st;
            if (::lstat(link, &st) != 0 || !S_ISLNK(st.st_mode)) *dev = std::string(link) + " is no link";
        }
        return r;
    }
    options.executable = "/usr/bin/unshare";
    if (!file_exists(options.executable)) return std::nullopt;
    const std::string listed = s.io + "/dev";
    const std::string own_dev =
        "mount -t tmpfs none /dev && ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin && "
        "ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr && ";
    RunResult probe = run_tool(s, {"-m", "--propagation", "private", "/bin/bash", "-c", own_dev + "echo ready"}, options);
    if (probe.out != "ready\n") return std::nullopt;
    RunResult r = run_tool(s,
                           {"-m", "--propagation", "private", "/bin/bash", "-c",
                            own_dev + script + "; status=$?; find /dev -mindepth 1 -printf '%f %y\\n' | sort >'" +
                                listed + "'; exit $status",
                            program},
                           options);
    *dev = str(read_file(listed));
    return r;
}

// A link in the folder as /dev/stdin is one, a link to such a link, and folders that are
// links to a process's descriptors.
void lay_out_links(const Scratch& s) {
    std::filesystem::create_symlink("/proc/self/fd/0", s.path("in.grf"));
    std::filesystem::create_symlink("/dev/stdin", s.path("stdin.grf"));
    std::filesystem::create_symlink("/proc/self/fd/1", s.path("out.spt"));
    std::filesystem::create_symlink("/dev/stdout", s.path("stdout.spt"));
    std::filesystem::create_symlink("/proc/self/fd", s.path("fds"));
    std::filesystem::create_symlink("/proc/self", s.path("self"));
}

const std::vector<std::string> kLinksLaidOut{"fds",     "fix.spt",    "in.grf",     "new.grf", "old.grf",
                                             "out.spt", "self",       "stdin.grf",  "stdout.spt", "tmp"};

// mendrite would replace the name (the link), not the file the descriptor is open on.
TEST(Descriptors, AreNoGrfFilesToPatch) {
    for (const char* path : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "/proc/thread-self/fd/0", "in.grf",
                             "stdin.grf", "fds/0", "self/fd/0", "./fds/../fd/0"}) {
        SCOPED_TRACE(path);
        Scratch s;
        lay_out(s);
        lay_out_links(s);
        std::string dev;
        const auto r = run_naming_dev(s, std::string("\"$0\" -y fix.spt ") + path + " <old.grf", MENDRITE_EXE, &dev);
        if (!r) GTEST_SKIP() << "root, and no mount namespace for a /dev of the test's own";
        EXPECT_EQ(r->out, kBanner + "Can't patch " + path + ": not a regular file\n");
        EXPECT_EQ(r->status, 2);
        EXPECT_EQ(s.list(), kLinksLaidOut);
        EXPECT_EQ(s.read("old.grf"), grf_file(kOld));
        EXPECT_EQ(dev, kDevLinks);
    }
}

// A file in a folder that a descriptor names is that folder's own entry, and is patched.
TEST(Descriptors, AFileInAFolderReachedThroughOneIsPatched) {
    Scratch s;
    lay_out(s);
    std::string dev;
    const auto r = run_naming_dev(s, "\"$0\" -y fix.spt /dev/fd/3/old.grf 3<.", MENDRITE_EXE, &dev);
    if (!r) GTEST_SKIP() << "root, and no mount namespace for a /dev of the test's own";
    EXPECT_EQ(r->status, 1) << r->out;
    EXPECT_NE(r->out.find("Renaming /dev/fd/3/mendrite.tmp to /dev/fd/3/old.grf\nAll done!\n"), std::string::npos)
        << r->out;
    EXPECT_EQ(s.read("old.grf"), grf_file(kNew));
    EXPECT_EQ(s.read("old.bak"), grf_file(kOld));
    EXPECT_EQ(s.list(), (std::vector<std::string>{"fix.spt", "new.grf", "old.bak", "old.grf", "tmp"}));
}

// Standard output, named as a file, is refused before anything is written: the refusal
// is what standard output gets.
TEST(Descriptors, AreNoOutputsToReplace) {
    for (const char* path :
         {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1", "out.spt", "stdout.spt", "fds/1"}) {
        for (const char* program : {MENDRITE_DIFF_EXE, MENDRITE_PACK_EXE}) {
            SCOPED_TRACE(std::string(program) + " -o " + path);
            Scratch s;
            lay_out(s);
            lay_out_links(s);
            s.write("sent", bytes_of("what the shell's file held"));
            const std::string args = program == std::string(MENDRITE_DIFF_EXE)
                                         ? std::string(" old.grf new.grf")
                                         : std::string(" -e ") + MENDRITE_EXE + " fix.spt";
            std::string dev;
            const auto r = run_naming_dev(s, std::string("\"$0\" -f -o ") + path + args + " >sent", program, &dev);
            if (!r) GTEST_SKIP() << "root, and no mount namespace for a /dev of the test's own";
            EXPECT_EQ(r->status, 2);
            EXPECT_EQ(r->err, "");
            EXPECT_EQ(s.read("sent"), bytes_of(std::string("Refusing to replace ") + path + ": it is not a regular file\n"));
            std::vector<std::string> listed = kLinksLaidOut;
            listed.push_back("sent");
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(s.list(), listed);
            EXPECT_EQ(dev, kDevLinks);
        }
    }
}
#endif

}  // namespace
