// The parallel tail walk against the serial one: the same program, the same input, the
// same standard output, exit status and files, over the sweeps of cut and corrupted GRF
// files and over inputs made to mislead speculative starts. Each run is a child process,
// forked, so that it may end through `fatal` like the program does.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/diff.h"
#include "app/run.h"
#include "apply/tail.h"
#include "fixtures.h"
#include "harness.h"
#include "tail_check.h"
#include "os/handle.h"
#include "sprite/walker.h"

namespace fs = std::filesystem;

namespace {

// A report the child's engine writes into and the parent reads after the child ended.
TailReport* shared_report() {
    static void* shared =
        ::mmap(nullptr, sizeof(TailReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) std::abort();
    return static_cast<TailReport*>(shared);
}

// Memory-backed when the machine has it: every run syncs its files.
std::string run_root() {
    static const std::string root = [] {
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/mendrite-diff-XXXXXX"
                                                           : "/tmp/mendrite-diff-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return root;
}

// Only the test process itself gets here, not the children, which end by exit or _exit.
class RemoveRunRoot : public ::testing::Environment {
public:
    void TearDown() override { fs::remove_all(run_root()); }
};
const auto* const kRemoveRunRoot = ::testing::AddGlobalTestEnvironment(new RemoveRunRoot);

int wait_for(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program's whole run in a forked child, in a folder of its own holding `inputs`, with
// these engine settings: its status, standard output and the folder's files after it.
RunOutcome run_child(const std::map<std::string, Bytes>& inputs, const TailSettings& settings, int (*entry)(int, char**),
                  std::vector<std::string> args) {
    const std::string dir = run_root() + "/run";
    const std::string out = run_root() + "/stdout";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, bytes] : inputs) write_file(dir + "/" + name, bytes);
    *shared_report() = TailReport{};
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) _exit(99);
        tail_settings() = settings;
        tail_settings().report = shared_report();
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int status = entry(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        _exit(status);
    }
    RunOutcome o;
    o.status = wait_for(pid);
    o.out = str(read_file(out));
    o.files = files_in(dir);
    return o;
}

// The whole program, as `mendrite -y fix.spt tiles.grf`, with these engine settings.
RunOutcome run_program(const Bytes& patch, const Bytes& grf, const TailSettings& settings) {
    return run_child({{"fix.spt", patch}, {"tiles.grf", grf}}, settings, run_mendrite,
                     {"mendrite", "-y", "fix.spt", "tiles.grf"});
}

// Tiny regions and windows, so that a few hundred bytes make many regions, speculative
// starts that are wrong, walks the chain never meets, and records longer than a window;
// windows mapped from the file, and read as where the system cannot map them.
struct Parallel {
    const char* name;
    TailSettings settings;
};

std::vector<Parallel> parallel_settings() {
    auto make = [](size_t region, size_t window, int walkers, bool map = true) {
        TailSettings s;
        s.region_size = region;
        s.window_size = window;
        s.walkers = walkers;
        s.serial_below = 0;
        s.map_windows = map;
        return s;
    };
    return {
        {"7-byte regions, 3 walkers", make(7, 400, 3)},
        {"37-byte regions, 2 walkers", make(37, 337, 2)},
        {"64-byte regions, short windows, 4 walkers", make(64, 80, 4)},
        {"300-byte regions, 1 walker", make(300, 700, 1)},
        {"7-byte read windows, 3 walkers", make(7, 400, 3, false)},
        {"64-byte regions, short read windows, 1 walker", make(64, 80, 1, false)},
    };
}

struct Totals {
    TailReport report;
    void add(const TailReport& r) {
        report.stretches += r.stretches;
        report.regions_joined += r.regions_joined;
        report.regions_walked += r.regions_walked;
        report.regions_helped += r.regions_helped;
    }
};

// Every parallel setting gives what the serial walk gives.
Totals expect_same_as_serial(const Bytes& patch, const Bytes& grf, const std::string& what) {
    SCOPED_TRACE(what);
    const RunOutcome expected = run_program(patch, grf, serial_walk());
    Totals totals;
    for (const auto& p : parallel_settings()) {
        SCOPED_TRACE(p.name);
        const RunOutcome got = run_program(patch, grf, p.settings);
        EXPECT_EQ(got, expected);
        totals.add(*shared_report());
    }
    return totals;
}

std::vector<Bytes> plain_records(unsigned count) {
    std::vector<Bytes> records;
    for (unsigned i = 0; i < count; ++i) records.push_back(sample_sprite(i));
    return records;
}

// The head is short, so that nearly all of the file is the tail.
Bytes patch_for_head() {
    return spt_file({spt_section(name_field("tiles"), {{1, sample_sprite(41)}, {3, sample_sprite(43)}})});
}

Bytes concat(const std::vector<Bytes>& records) {
    Bytes out;
    for (const auto& r : records) out = out + r;
    return out;
}

// Records whose bytes are records too: pseudo-sprites and uncompressed sprites carrying
// whole runs of valid compressed records, aligned with their end or one byte off it, so
// that a start found inside them walks cleanly for longer than any start is remembered.
std::vector<Bytes> decoy_records() {
    std::vector<Bytes> inner;
    for (unsigned i = 0; i < 24; ++i)
        inner.push_back(compressed_sprite(Bytes(7, static_cast<unsigned char>(i)), literal({1, 2}) + backref(4), 6));
    const Bytes nested = concat(inner);
    const Bytes tiny = concat(std::vector<Bytes>(30, compressed_sprite(Bytes(7, 0), {}, 0)));
    std::vector<Bytes> records;
    for (unsigned i = 0; i < 6; ++i) {
        records.push_back(pseudo_sprite(nested));
        records.push_back(sample_sprite(200 + i));
        records.push_back(pseudo_sprite(nested + Bytes{0x05}));
        records.push_back(uncompressed_sprite(Bytes(7, 0), tiny));
        records.push_back(sample_sprite(300 + i));
    }
    return records;
}

TEST(ParallelTail, PlainFilesWalkAsTheSerialWalkAndJoinSpeculativeWalks) {
    const Totals totals = expect_same_as_serial(patch_for_head(), grf_file(plain_records(300)), "300 sprites");
    EXPECT_GT(totals.report.regions_joined, 0u) << "no region's walk was ever taken over";
    EXPECT_GT(totals.report.regions_helped, 0u) << "the chain never walked a region while it waited";
    EXPECT_GT(totals.report.stretches, 4u);
}

TEST(ParallelTail, InputsMadeToMisleadSpeculationWalkAsTheSerialWalk) {
    std::vector<Bytes> records = plain_records(5);
    for (auto& decoy : decoy_records()) records.push_back(decoy);
    const Totals totals = expect_same_as_serial(patch_for_head(), grf_file(records), "decoys");
    EXPECT_GT(totals.report.regions_walked, 0u) << "no speculative walk was ever left behind";
    EXPECT_GT(totals.report.regions_joined, 0u);
}

TEST(ParallelTail, EveryCutOfTheGrfFileEndsAsTheSerialWalk) {
    const Bytes old = grf_file(plain_records(25));
    for (size_t cut = 0; cut <= old.size(); ++cut)
        expect_same_as_serial(patch_for_head(), Bytes(old.begin(), old.begin() + static_cast<long>(cut)),
                              "cut at " + std::to_string(cut));
}

TEST(ParallelTail, CorruptedHeaderFieldsEndAsTheSerialWalk) {
    const std::vector<Bytes> records = plain_records(25);
    const Bytes old = grf_file(records);
    const std::vector<size_t> fields = grf_header_fields(records);
    for (size_t field : fields) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes grf = old;
            grf.at(field) = value;
            expect_same_as_serial(patch_for_head(), grf,
                                  "byte " + std::to_string(field) + " = " + std::to_string(value));
        }
    }
}

// --- mendrite-diff, whose walk of OLD where the pair agrees runs on the same threads. ---

// The whole program, as `mendrite-diff -o made.spt old.grf new.grf`, with these settings.
RunOutcome run_diff_program(const Bytes& old_grf, const Bytes& new_grf, const TailSettings& settings) {
    return run_child({{"old.grf", old_grf}, {"new.grf", new_grf}}, settings, run_diff,
                     {"mendrite-diff", "-o", "made.spt", "old.grf", "new.grf"});
}

// Every parallel setting, walking whatever agrees however little of it is ahead, makes
// what the serial walk makes.
Totals expect_same_diff_as_serial(const Bytes& old_grf, const Bytes& new_grf, const std::string& what) {
    SCOPED_TRACE(what);
    const RunOutcome expected = run_diff_program(old_grf, new_grf, serial_walk());
    Totals totals;
    for (auto p : parallel_settings()) {
        SCOPED_TRACE(p.name);
        p.settings.agreeing_from = 0;
        const RunOutcome got = run_diff_program(old_grf, new_grf, p.settings);
        EXPECT_EQ(got, expected);
        totals.add(*shared_report());
    }
    return totals;
}

// NEW files made from OLD's records: the same, changed at the start, in the middle and at
// the end, a record of another size, one record more or less, the terminator's tail
// wrong, a record broken or cut in NEW alone.
std::vector<std::pair<std::string, Bytes>> new_files_for(const std::vector<Bytes>& old_records) {
    const size_t n = old_records.size();
    auto changed = [&](std::vector<size_t> at, unsigned seed) {
        std::vector<Bytes> records = old_records;
        for (size_t i : at) records.at(i) = sample_sprite(seed + static_cast<unsigned>(i));
        return grf_file(records);
    };
    std::vector<Bytes> longer = old_records;
    longer[n / 2] = pseudo_sprite(Bytes(700, 0x5A));
    std::vector<Bytes> more = old_records;
    more.insert(more.begin() + static_cast<long>(n / 3), sample_sprite(999));
    std::vector<Bytes> fewer = old_records;
    fewer.erase(fewer.begin() + static_cast<long>(2 * n / 3));
    std::vector<Bytes> broken = old_records;
    broken[n - 3] = compressed_sprite_with_size(0xFFFF, Bytes(7, 1), literal({1, 2, 3}));
    const Bytes same = grf_file(old_records);
    return {
        {"the same", same},
        {"the first changed", changed({0}, 500)},
        {"one in the middle changed", changed({n / 2}, 600)},
        {"the last changed", changed({n - 1}, 700)},
        {"every fifth changed", [&] {
             std::vector<size_t> at;
             for (size_t i = 0; i < n; i += 5) at.push_back(i);
             return changed(at, 800);
         }()},
        {"a record of another size", grf_file(longer)},
        {"one record more", grf_file(more)},
        {"one record fewer", grf_file(fewer)},
        {"five zero bytes after the terminator", grf_file(old_records, Bytes{0, 0, 0, 0, 0})},
        {"no bytes after the terminator", grf_file(old_records, Bytes{})},
        {"a record broken in NEW", grf_file(broken)},
        {"NEW cut in its last record", Bytes(same.begin(), same.end() - 9)},
    };
}

TEST(ParallelDiff, EveryPairMakesTheSerialWalksPatch) {
    const std::vector<Bytes> records = plain_records(300);
    const auto files = new_files_for(records);
    Totals totals;
    // Each as OLD against each as NEW: refusals from either side, and OLD files that are
    // not the records the NEW ones were made from.
    for (const auto& [old_name, old_grf] : files)
        for (const auto& [new_name, new_grf] : files) {
            const Totals t = expect_same_diff_as_serial(old_grf, new_grf, old_name + " against " + new_name);
            totals.add(t.report);
        }
    EXPECT_GT(totals.report.stretches, 0u) << "the agreeing bytes were never walked on the threads";
    EXPECT_GT(totals.report.regions_joined, 0u) << "no region's walk was ever taken over";
}

TEST(ParallelDiff, InputsMadeToMisleadSpeculationMakeTheSerialWalksPatch) {
    std::vector<Bytes> records = plain_records(5);
    for (auto& decoy : decoy_records()) records.push_back(decoy);
    const Bytes old_grf = grf_file(records);
    for (const auto& [name, new_grf] : new_files_for(records)) {
        const Totals t = expect_same_diff_as_serial(old_grf, new_grf, "decoys against " + name);
        EXPECT_GT(t.report.stretches, 0u);
    }
    // The change inside a decoy: a record within a record differs.
    std::vector<Bytes> inside = records;
    inside[5].at(inside[5].size() / 2) ^= 0x01;
    expect_same_diff_as_serial(old_grf, grf_file(inside), "a decoy changed inside");
}

TEST(ParallelDiff, EveryCutOfEitherFileEndsAsTheSerialWalk) {
    std::vector<Bytes> records = plain_records(8);
    const Bytes whole = grf_file(records);
    records[5] = sample_sprite(77);
    const Bytes changed = grf_file(records);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        const Bytes old_cut(whole.begin(), whole.begin() + static_cast<long>(cut));
        expect_same_diff_as_serial(old_cut, whole, "OLD cut at " + std::to_string(cut));
        expect_same_diff_as_serial(old_cut, changed, "OLD cut at " + std::to_string(cut) + ", one changed");
    }
    for (size_t cut = 0; cut <= changed.size(); ++cut)
        expect_same_diff_as_serial(whole, Bytes(changed.begin(), changed.begin() + static_cast<long>(cut)),
                                   "NEW cut at " + std::to_string(cut));
}

TEST(ParallelDiff, CorruptedHeaderFieldsEndAsTheSerialWalk) {
    const std::vector<Bytes> records = plain_records(12);
    const Bytes whole = grf_file(records);
    for (size_t field : grf_header_fields(records)) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes grf = whole;
            grf.at(field) = value;
            const std::string what = "byte " + std::to_string(field) + " = " + std::to_string(value);
            expect_same_diff_as_serial(grf, whole, "OLD's " + what);
            expect_same_diff_as_serial(whole, grf, "NEW's " + what);
        }
    }
}

// --- The tail alone, over a GRF file that another program cuts short while it runs. ---

// The engine starts at `from` with the file's old size, after the file lost its end.
RunOutcome run_tail(const Bytes& grf, int64_t from, size_t cut_to, const TailSettings& settings) {
    const std::string dir = run_root() + "/tail";
    const std::string out = run_root() + "/stdout";
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir + "/in", grf);
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout)) _exit(99);
        FileHandle in_fd = open_for_reading(dir + "/in");
        FileHandle out_fd = create_new_file(dir + "/out");
        std::vector<unsigned char> in_buf(kStreamBufferSize), out_buf(kStreamBufferSize);
        InStream in;
        OutStream temp;
        in_attach(in, in_fd.get(), in_buf.data(), in_buf.size());
        out_attach(temp, out_fd.get(), out_buf.data(), out_buf.size());
        in_seek(in, from);
        fs::resize_file(dir + "/in", cut_to);
        ProgressLine progress;
        progress.grf_size = static_cast<int64_t>(grf.size());
        try {
            copy_tail(in, temp, progress, "in", settings);
            out_flush(temp);
        } catch (const Failure& failure) {
            // As the merge does on a failure's way out: what was walked reaches the
            // temporary file.
            in_tee_flush(in);
            out_try_flush(temp);
            report_failure(failure);
            std::fflush(stdout);
            _exit(2);
        }
        std::printf("[counter %lld, shown %d]", static_cast<long long>(progress.sprites), progress.last_shown);
        std::fflush(stdout);
        _exit(1);
    }
    RunOutcome o;
    o.status = wait_for(pid);
    o.out = str(read_file(out));
    o.files = {{"out", read_file(dir + "/out")}};
    return o;
}

TEST(ParallelTail, AGrfFileCutShortDuringTheRunFailsAsTheSerialWalk) {
    const std::vector<Bytes> records = plain_records(200);
    const Bytes grf = grf_file(records);
    const auto from = static_cast<int64_t>(records[0].size() + records[1].size());
    const auto at = static_cast<size_t>(from);
    for (size_t cut_to : {size_t{0}, at, at + 1, at + 500, grf.size() / 2, grf.size() - 7, grf.size() - 6,
                          grf.size() - 4, grf.size()}) {
        SCOPED_TRACE("cut to " + std::to_string(cut_to));
        const RunOutcome expected = run_tail(grf, from, cut_to, serial_walk());
        EXPECT_EQ(expected.status, cut_to >= grf.size() - 4 ? 1 : 2) << expected;
        for (const auto& p : parallel_settings()) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(run_tail(grf, from, cut_to, p.settings), expected);
        }
    }
}

}  // namespace
