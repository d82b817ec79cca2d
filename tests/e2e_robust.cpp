#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "harness.h"
#include "model.h"

namespace {

// One patch run's inputs, and what the files must hold afterwards.
struct Pair {
    std::vector<Bytes> records;
    Bytes patch;
    Bytes old;
};

Pair small_pair() {
    Pair p;
    p.records = sample_records(12);
    p.old = grf_file(p.records);
    // The second section has no GRF argument and goes to its recorded name: the same file.
    p.patch = spt_file({spt_section(name_field("tiles"), {{1, sample_sprite(41)}, {4, sample_sprite(44)}}),
                        spt_section(name_field("tiles"), {{6, sample_sprite(46)}}, 0)});
    return p;
}

// Empties the folder. Windows may still hold a file of a program that has just ended
// for a moment, so a removal that fails is tried again.
void clear(const Scratch& s) {
    for (int attempt = 0;; ++attempt) {
        std::error_code failed;
        for (const auto& entry : std::filesystem::directory_iterator(s.dir))
            std::filesystem::remove_all(entry.path(), failed);
        if (!failed || attempt == 100) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs the pair as given and holds the outcome to the model.
void expect_as_model(const Scratch& s, const Bytes& patch, const Bytes& grf, const std::string& what) {
    SCOPED_TRACE(what);
    clear(s);
    s.write("fix.spt", patch);
    s.write("tiles.grf", grf);
    RunResult r = run_tool(s, {"-y", "fix.spt", "tiles.grf"});
    ModelRun model = model_run(patch, {{"tiles.grf", grf}}, {"tiles.grf"});
    ASSERT_EQ(r.status, model.completed ? 1 : 2) << r.out;
    EXPECT_EQ(s.read("tiles.grf"), model.files.at("tiles.grf"));
    if (model.sections_applied > 0) {
        EXPECT_EQ(s.read("tiles.bak"), grf);
    } else {
        EXPECT_FALSE(s.exists("tiles.bak"));
    }
    if (!model.completed) {
        // A failure says what went wrong after the banner; nothing ends in silence.
        EXPECT_GT(r.out.size(), kBanner.size());
    }
}

TEST(Sweep, EveryCutOfThePatch) {
    Scratch s;
    const Pair p = small_pair();
    for (size_t cut = 0; cut <= p.patch.size(); ++cut)
        expect_as_model(s, Bytes(p.patch.begin(), p.patch.begin() + static_cast<long>(cut)), p.old,
                        "patch cut at " + std::to_string(cut));
    std::printf("patch cuts tried: %zu\n", p.patch.size() + 1);
}

TEST(Sweep, EveryCutOfTheGrfFile) {
    Scratch s;
    const Pair p = small_pair();
    for (size_t cut = 0; cut <= p.old.size(); ++cut)
        expect_as_model(s, p.patch, Bytes(p.old.begin(), p.old.begin() + static_cast<long>(cut)),
                        "GRF cut at " + std::to_string(cut));
    std::printf("GRF cuts tried: %zu\n", p.old.size() + 1);
}

TEST(Sweep, SingleByteCorruptionsOfEveryHeaderField) {
    Scratch s;
    const Pair p = small_pair();
    // The places that hold sizes, codes and numbers rather than pixel data.
    const std::vector<size_t> patch_fields =
        spt_section_fields("tiles", {{1, sample_sprite(41)}, {4, sample_sprite(44)}});
    const std::vector<size_t> grf_fields = grf_header_fields(p.records);
    for (size_t field : patch_fields) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes patch = p.patch;
            patch.at(field) = value;
            expect_as_model(s, patch, p.old, "patch byte " + std::to_string(field) + " = " + std::to_string(value));
        }
    }
    for (size_t field : grf_fields) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes grf = p.old;
            grf.at(field) = value;
            expect_as_model(s, p.patch, grf, "GRF byte " + std::to_string(field) + " = " + std::to_string(value));
        }
    }
    std::printf("corruptions tried: %zu\n", 5 * (patch_fields.size() + grf_fields.size()));
}

#ifdef MENDRITE_DYNAMIC_EXE
// Large enough for several writes of the temporary file.
struct FaultPair {
    std::vector<Bytes> records;
    std::vector<Entry> entries{{3, sample_sprite(7003)}, {19000, sample_sprite(7004)}};
    Bytes old;
    Bytes expected;
    Bytes patch;
    FaultPair() {
        for (unsigned i = 0; i < 20000; ++i) records.push_back(sample_sprite(i));
        old = grf_file(records);
        expected = expected_merge(records, entries);
        patch = spt_file({spt_section(name_field("tiles"), entries)});
    }
};

const FaultPair& fault_pair() {
    static const FaultPair pair;
    return pair;
}

// What must hold whatever the fault: the GRF path has the old file or the whole new one,
// at every moment, the old bytes are still somewhere, an earlier backup is as it was,
// and a backup made is the whole old file, never a part of it.
void expect_nothing_lost(const Scratch& s, const std::optional<Bytes>& earlier_backup) {
    const FaultPair& p = fault_pair();
    bool at_grf = s.exists("tiles.grf");
    ASSERT_TRUE(at_grf) << "nothing stands at the GRF path";
    Bytes now = s.read("tiles.grf");
    EXPECT_TRUE(now == p.old || now == p.expected) << "the GRF path holds a partial or foreign file";
    if (earlier_backup) {
        EXPECT_EQ(s.read("tiles.bak"), *earlier_backup);
    } else {
        EXPECT_TRUE((at_grf && s.read("tiles.grf") == p.old) || (s.exists("tiles.bak") && s.read("tiles.bak") == p.old))
            << "the old file's bytes survive neither at the GRF path nor at the backup";
        if (s.exists("tiles.bak")) {
            EXPECT_EQ(s.read("tiles.bak"), p.old) << "the backup is not the old file";
        }
    }
}

// The backup a run starts from: none, an earlier one, or none where no hard link can
// be made (a FAT file system, a user who may not link the file), so that the old file
// is copied to the backup path instead.
enum class Backup { none, earlier, unlinkable };
const Backup kBackups[] = {Backup::none, Backup::earlier, Backup::unlinkable};
const char* name_of(Backup b) {
    return b == Backup::none ? "" : b == Backup::earlier ? " with a backup" : " where links cannot be made";
}
std::string with_links_failing(Backup b, const std::string& fault) {
    return b == Backup::unlinkable ? "link 1 EPERM; " + fault : fault;
}

struct FaultRun {
    bool fired;
    RunResult result;
};

// `mendrite fix.spt tiles.grf` in the folder as it stands, with the shim set to `fault`.
FaultRun run_with_shim(const Scratch& s, const std::string& fault, const std::vector<std::string>& env = {}) {
    const std::string report = s.io + "/fired";
    std::filesystem::remove(report);
    RunOptions options = fault_options(MENDRITE_DYNAMIC_EXE, FAULT_SHIM, fault, report);
    options.env.insert(options.env.end(), env.begin(), env.end());
    RunResult r = run_tool(s, {"fix.spt", "tiles.grf"}, options);
    return {file_exists(report), r};
}

FaultRun run_with_fault(const Scratch& s, const std::string& fault, bool earlier_backup,
                        const std::vector<std::string>& env = {}) {
    const FaultPair& p = fault_pair();
    clear(s);
    s.write("fix.spt", p.patch);
    s.write("tiles.grf", p.old);
    // A leftover of an earlier run, so that its removal is among the calls.
    s.write("mendrite.tmp", bytes_of("left over"));
    if (earlier_backup) s.write("tiles.bak", bytes_of("the first original"));
    return run_with_shim(s, fault, env);
}

struct FaultKind {
    const char* call;
    const char* error;
    int code;
};

const FaultKind kFaults[] = {
    {"read", "EIO", EIO},         {"write", "ENOSPC", ENOSPC}, {"write", "EIO", EIO},
    {"fsync", "EIO", EIO},        {"close", "EIO", EIO},       {"rename", "EXDEV", EXDEV},
    {"rename", "EACCES", EACCES}, {"link", "EXDEV", EXDEV},    {"link", "EPERM", EPERM},
    {"unlink", "EACCES", EACCES}, {"fchmod", "EPERM", EPERM},  {"fchown", "EPERM", EPERM},
};

TEST(Faults, EveryFailingCallEndsCleanly) {
    Scratch s;
    int points = 0;
    for (Backup backup : kBackups) {
        const bool earlier_backup = backup == Backup::earlier;
        for (const auto& kind : kFaults) {
            // The link is made only when there is no backup yet.
            const bool is_link = std::strcmp(kind.call, "link") == 0;
            if (is_link && backup == Backup::unlinkable) continue;
            const bool reached = !(earlier_backup && is_link);
            int fired = 0;
            for (int k = 1;; ++k) {
                std::string fault = with_links_failing(backup, std::string(kind.call) + " " + std::to_string(k) + " " + kind.error);
                SCOPED_TRACE(fault + name_of(backup));
                FaultRun run = run_with_fault(s, fault, earlier_backup);
                if (!run.fired) {
                    EXPECT_EQ(run.result.status, 1) << run.result.out;
                    break;
                }
                ++points;
                ++fired;
                if (run.result.status == 2) {
                    EXPECT_NE(run.result.out.find(std::strerror(kind.code)), std::string::npos) << run.result.out;
                    // A failed copy leaves no part of itself.
                    for (const auto& name : s.list()) EXPECT_EQ(name.find(".mendrite-"), std::string::npos) << name;
                } else {
                    // Only a failure that cannot touch the result may pass unreported.
                    EXPECT_EQ(run.result.status, 1);
                    EXPECT_EQ(s.read("tiles.grf"), fault_pair().expected);
                }
                expect_nothing_lost(s, earlier_backup ? std::optional<Bytes>(bytes_of("the first original"))
                                                      : std::nullopt);
                ASSERT_LT(k, 100);
            }
            // A row that never fires tests nothing.
            if (reached) {
                EXPECT_GT(fired, 0) << kind.call << " " << kind.error << name_of(backup);
            }
        }
    }
    std::printf("fault points tried: %d\n", points);
}

// A signal after any call of the run, the replacement's renames and link among them.
TEST(Crashes, ASignalAtAnyPointLosesNothing) {
    Scratch s;
    int points = 0;
    const struct {
        const char* name;
        int number;
    } signals[] = {{"KILL", SIGKILL}, {"INT", SIGINT}, {"TERM", SIGTERM}};
    for (const auto& signal : signals) {
        for (Backup backup : kBackups) {
            const bool earlier_backup = backup == Backup::earlier;
            for (const char* call : {"write", "fsync", "close", "rename", "link", "unlink", "fchmod", "fchown"}) {
                const bool is_link = std::strcmp(call, "link") == 0;
                if (is_link && backup == Backup::unlinkable) continue;
                const bool reached = !(earlier_backup && is_link);
                int fired = 0;
                for (int k = 1;; ++k) {
                    std::string fault = with_links_failing(backup, std::string(call) + " " + std::to_string(k) + " " + signal.name);
                    SCOPED_TRACE(fault + name_of(backup));
                    FaultRun run = run_with_fault(s, fault, earlier_backup);
                    if (!run.fired) break;
                    ++points;
                    ++fired;
                    EXPECT_EQ(run.result.status, 128 + signal.number);
                    const std::optional<Bytes> earlier =
                        earlier_backup ? std::optional<Bytes>(bytes_of("the first original")) : std::nullopt;
                    expect_nothing_lost(s, earlier);
                    // Whatever the run left, the next one completes from it, and the
                    // backup is still the first original.
                    const FaultRun next = run_with_shim(s, with_links_failing(backup, "none 0 EIO"));
                    EXPECT_EQ(next.result.status, 1) << next.result.out;
                    EXPECT_EQ(s.read("tiles.grf"), fault_pair().expected);
                    EXPECT_EQ(s.read("tiles.bak"), earlier ? *earlier : fault_pair().old);
                    ASSERT_LT(k, 100);
                }
                if (reached) {
                    EXPECT_GT(fired, 0) << call << " " << signal.name;
                }
            }
        }
    }
    std::printf("signal points tried: %d\n", points);
}

std::vector<std::string> lines_of(const Bytes& text) {
    std::vector<std::string> lines;
    std::string line;
    for (unsigned char c : text) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// The order that makes a crash harmless, read from the calls the program makes: the new
// file's data is on disk before the rename that puts it in place, and the folder is
// synced after each rename or link before anything else is moved.
TEST(Durability, SyncsComeBeforeAndAfterEachStep) {
    Scratch s;
    for (Backup backup : kBackups) {
        const bool earlier_backup = backup == Backup::earlier;
        SCOPED_TRACE(std::string("first application") + name_of(backup));
        const std::string trace_path = s.io + "/trace";
        std::filesystem::remove(trace_path);
        FaultRun run =
            run_with_fault(s, with_links_failing(backup, "none 0 EIO"), earlier_backup, {"MENDRITE_TRACE=" + trace_path});
        ASSERT_EQ(run.result.status, 1) << run.result.out;
        const std::vector<std::string> calls = lines_of(read_file(trace_path));
        const std::string dir = std::filesystem::canonical(s.dir).string();
        const std::string temp_synced = "fsync " + dir + "/mendrite.tmp";
        const std::string dir_synced = "fsync " + dir;

        auto at = [&](const std::string& call) {
            return std::find(calls.begin(), calls.end(), call) - calls.begin();
        };
        const auto installed = at("rename mendrite.tmp tiles.grf");
        ASSERT_LT(installed, static_cast<long>(calls.size())) << "the new file is never renamed into place";
        EXPECT_LT(at(temp_synced), installed) << "the new file's data is not synced before it is put in place";
        if (backup == Backup::none) {
            EXPECT_LT(at("link tiles.grf tiles.bak"), installed) << "no backup link first";
        }
        if (backup == Backup::unlinkable) {
            // The copy is whole on disk before it takes the backup path.
            const auto copied = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
                return call.rfind("rename .mendrite-", 0) == 0 && call.size() > 9 &&
                       call.compare(call.size() - 10, 10, " tiles.bak") == 0;
            });
            ASSERT_NE(copied, calls.end()) << "the old file is never copied to the backup path";
            const std::string copy_name = copied->substr(7, copied->size() - 17);
            EXPECT_LT(at("fsync " + dir + "/" + copy_name), copied - calls.begin()) << "the copy is not synced first";
            EXPECT_LT(copied - calls.begin(), installed) << "no backup before the new file is put in place";
        }
        bool pending = false;  // a step made and its folder not yet synced
        for (const auto& call : calls) {
            const bool step = call.rfind("rename ", 0) == 0 || call.rfind("link ", 0) == 0;
            if (step) {
                EXPECT_FALSE(pending) << "a step follows another before the folder is synced: " << call;
                pending = true;
            }
            if (call == dir_synced) pending = false;
        }
        EXPECT_FALSE(pending) << "the last step is not followed by a sync of the folder";
    }
}

// Another program cuts the GRF file to nothing while a long tail is walked and written,
// before each write in turn. The run ends with an error, never a crash; nothing is put in
// place; what the temporary file holds is the start of the result. A cut that comes after
// the last byte was read is found before the replacement: the file is not what was merged.
// A GRF file whose tail is long enough for the parallel walk, a patch of one sprite near
// its start, and the result.
struct LongTail {
    Bytes old, patch, expected;
};

const LongTail& long_tail() {
    static const LongTail files = [] {
        LongTail t;
        std::vector<Bytes> records = long_tail_records();
        t.old = grf_file(records);
        t.patch = spt_file({spt_section(name_field("tiles"), {{1, sample_sprite(9001)}})});
        records[1] = sample_sprite(9001);
        t.expected = grf_file(records);
        return t;
    }();
    return files;
}

// `mendrite fix.spt tiles.grf` on `files` afresh, with the shim set to `fault`.
FaultRun run_on_fresh(const Scratch& s, const LongTail& files, const std::string& fault,
                      const std::vector<std::string>& env = {}) {
    clear(s);
    s.write("fix.spt", files.patch);
    s.write("tiles.grf", files.old);
    return run_with_shim(s, fault, env);
}

bool parallel_walk_expected() {
    cpu_set_t cores;
    return ::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) >= 2;
}

TEST(CutShort, AGrfFileCutWhileItIsWalkedEndsInAnError) {
    Scratch s;
    const auto& [old, patch, expected] = long_tail();
    const std::string cut_message = "\ntiles.grf was cut short while it was being patched\n";
    const std::string changed_message = "\nDone\ntiles.grf was changed while it was being patched\n";
    int cut_while_mapped = 0, short_reads = 0, changed = 0;
    for (int k = 1;; ++k) {
        const std::string fault = "write " + std::to_string(k) + " CUT";
        SCOPED_TRACE(fault);
        const auto [fired, r] = run_on_fresh(s, long_tail(), fault, {"MENDRITE_CUT=" + s.path("tiles.grf")});
        if (!fired) break;
        ASSERT_LT(k, 1000);
        ASSERT_EQ(r.status, 2) << r.out;
        const std::string& out = r.out;
        auto ends_with = [&out](const std::string& end) {
            return out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0;
        };
        const bool cut = ends_with(cut_message);
        const bool short_read = r.out.find("Error while reading, wanted ") != std::string::npos;
        const bool found_changed = ends_with(changed_message);
        EXPECT_TRUE(cut || short_read || found_changed) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
        cut_while_mapped += cut;
        short_reads += short_read;
        changed += found_changed;
        EXPECT_TRUE(s.read("tiles.grf").empty()) << "the cut file was replaced";
        EXPECT_FALSE(s.exists("tiles.bak"));
        const Bytes temp = s.read("mendrite.tmp");
        EXPECT_TRUE(temp.size() <= expected.size() && std::equal(temp.begin(), temp.end(), expected.begin()))
            << "the temporary file is not the start of the result";
    }
    std::printf("cut while mapped: %d, short reads: %d, found changed: %d\n", cut_while_mapped, short_reads, changed);
    EXPECT_GT(short_reads, 0);
    EXPECT_GT(changed, 0) << "no cut came after the last read";
    if (parallel_walk_expected()) {
        EXPECT_GT(cut_while_mapped, 0) << "no cut ever came between a mapped walk and its write";
    }
}

// A write that fails, each in turn, while a long tail is walked on several threads and
// written region by region: the run ends with the write's error, never a crash; the GRF
// file is left as it was, with no backup; what the temporary file holds is the start of
// the result. Writes of the progress line to standard output are among them.
TEST(Faults, AWriteThatFailsInALongTailEndsCleanly) {
    Scratch s;
    const LongTail& files = long_tail();
    const struct {
        const char* error;
        int code;
    } rows[] = {{"ENOSPC", ENOSPC}};
    for (const auto& row : rows) {
        int fired = 0;
        int region_writes = 0;
        for (int k = 1;; ++k) {
            const std::string fault = "write " + std::to_string(k) + " " + row.error;
            SCOPED_TRACE(fault);
            const FaultRun run = run_on_fresh(s, files, fault);
            if (!run.fired) {
                EXPECT_EQ(run.result.status, 1) << run.result.out;
                EXPECT_EQ(s.read("tiles.grf"), files.expected);
                break;
            }
            ++fired;
            ASSERT_LT(k, 1000);
            const RunResult& r = run.result;
            ASSERT_EQ(r.status, 2) << r.out;
            // The parallel walk writes a region's records at once, more than a stream buffer holds.
            const size_t wanted = r.out.find("Error while writing, wanted ");
            if (wanted != std::string::npos && std::stol(r.out.substr(wanted + 28)) > 256 * 1024) ++region_writes;
            EXPECT_NE((r.out + r.err).find(std::strerror(row.code)), std::string::npos) << r.out << r.err;
            EXPECT_EQ(s.read("tiles.grf"), files.old);
            EXPECT_FALSE(s.exists("tiles.bak"));
            const Bytes temp = s.exists("mendrite.tmp") ? s.read("mendrite.tmp") : Bytes{};
            EXPECT_TRUE(temp.size() <= files.expected.size() &&
                        std::equal(temp.begin(), temp.end(), files.expected.begin()))
                << "the temporary file is not the start of the result";
        }
        std::printf("%s: writes failed in turn: %d, of them region writes: %d\n", row.error, fired, region_writes);
        EXPECT_GT(fired, 0);
        if (parallel_walk_expected()) {
            EXPECT_GT(region_writes, 0) << "no write of the parallel walk ever failed";
        }
    }
}

// A GRF file whose tail is long enough for several syncs along the way: long_tail()'s
// records over and over, with the same patch.
const LongTail& synced_tail() {
    static const LongTail files = [] {
        const LongTail& one = long_tail();
        constexpr size_t kEnd = 6;  // the terminator and the trailer
        const Bytes body(one.old.begin(), one.old.end() - kEnd);
        auto append = [](Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); };
        LongTail t;
        t.patch = one.patch;
        t.expected.assign(one.expected.begin(), one.expected.end() - kEnd);
        t.old = body;
        while (t.old.size() < (80u << 20)) {
            append(t.old, body);
            append(t.expected, body);
        }
        const Bytes end(one.old.end() - kEnd, one.old.end());
        append(t.old, end);
        append(t.expected, end);
        return t;
    }();
    return files;
}

// The system reports a failed sync once: the final sync of the temporary file may then
// succeed although data was lost. A sync along the way that fails therefore fails the
// run as the final one would, and leaves the GRF file as it was.
TEST(Faults, ASyncAlongTheWayThatFailsFailsTheRun) {
    if (!parallel_walk_expected()) GTEST_SKIP() << "on one core the tail is walked without syncs along the way";
    Scratch s;
    const LongTail& files = synced_tail();
    const std::string dir = std::filesystem::canonical(s.dir).string();
    const std::string trace_path = s.io + "/trace";
    // A machine busy enough can hold the syncing thread back for a whole run; a run that
    // made no sync along the way is made again.
    constexpr int kTries = 3;
    for (int tried = 1;; ++tried) {
        std::filesystem::remove(trace_path);
        const FaultRun run = run_on_fresh(s, files, "none 0 EIO", {"MENDRITE_TRACE=" + trace_path});
        ASSERT_EQ(run.result.status, 1) << run.result.err;
        EXPECT_EQ(s.read("tiles.grf"), files.expected);
        const std::vector<std::string> calls = lines_of(read_file(trace_path));
        const auto synced = std::find(calls.begin(), calls.end(), "fdatasync " + dir + "/mendrite.tmp");
        const auto final_sync = std::find(calls.begin(), calls.end(), "fsync " + dir + "/mendrite.tmp");
        if (synced == calls.end() && tried < kTries) continue;
        ASSERT_NE(synced, calls.end()) << "no sync along the way in " << kTries << " runs";
        EXPECT_LT(synced, final_sync) << "the final sync comes before a sync along the way";
        break;
    }
    const std::string message = "Error while writing mendrite.tmp: " + std::string(std::strerror(EIO)) + "\n";
    int fired = 0;
    for (int k = 1, tried = 1;; ++k) {
        const std::string fault = "fdatasync " + std::to_string(k) + " EIO";
        SCOPED_TRACE(fault);
        const FaultRun run = run_on_fresh(s, files, fault);
        if (!run.fired) {
            if (k == 1 && tried++ < kTries) {
                --k;
                continue;
            }
            break;
        }
        ++fired;
        ASSERT_LT(k, 100);
        const RunResult& r = run.result;
        ASSERT_EQ(r.status, 2) << r.out;
        ASSERT_GE(r.out.size(), message.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
        EXPECT_EQ(s.read("tiles.grf"), files.old);
        EXPECT_FALSE(s.exists("tiles.bak"));
    }
    EXPECT_GT(fired, 0) << "no sync along the way ever failed";
}

// A window that the system will not map, each in turn: the rest of the tail is read
// instead, and the run is the run without the failure, to the byte.
TEST(MapFailures, AWindowThatCannotBeMappedIsReadInstead) {
    Scratch s;
    const LongTail& files = long_tail();
    const Bytes& old = files.old;
    const Bytes& expected = files.expected;
    auto run = [&](const std::string& fault) { return run_on_fresh(s, files, fault); };
    const FaultRun plain = run("none 0 ENOMEM");
    ASSERT_EQ(plain.result.status, 1) << plain.result.out;
    int fired = 0;
    for (int k = 1;; ++k) {
        const std::string fault = "mmap " + std::to_string(k) + " ENOMEM";
        SCOPED_TRACE(fault);
        const FaultRun failed = run(fault);
        if (!failed.fired) break;
        ++fired;
        ASSERT_LT(k, 100);
        EXPECT_EQ(failed.result.status, 1);
        EXPECT_EQ(failed.result.out, plain.result.out);
        EXPECT_EQ(s.read("tiles.grf"), expected);
        EXPECT_EQ(s.read("tiles.bak"), old);
    }
    std::printf("windows refused in turn: %d\n", fired);
    if (parallel_walk_expected()) {
        EXPECT_GT(fired, 0) << "no window was ever mapped";
    }
}

#endif  // the fault shim needs a dynamically linked program and preloading

}  // namespace
