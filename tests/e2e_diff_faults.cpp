// mendrite-diff under failing system calls: every failure ends the run with its error
// named and leaves no patch, whole or partial; a call whose failure cannot touch the
// patch may pass unreported, and the patch is then right.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "harness.h"

namespace {

#ifdef MENDRITE_DIFF_DYNAMIC_EXE

// Inputs of several reads each and a patch of several writes.
struct DiffPair {
    Bytes old_file;
    Bytes new_file;
    Bytes patch;
    DiffPair() {
        std::vector<Bytes> old_records, new_records;
        std::vector<Entry> entries;
        for (unsigned i = 0; i < 40000; ++i) {
            old_records.push_back(sample_sprite(i));
            new_records.push_back(i % 3 == 0 ? sample_sprite(i + 100000) : old_records.back());
            if (new_records.back() != old_records.back()) entries.push_back({i, new_records.back()});
        }
        old_file = grf_file(old_records);
        new_file = grf_file(new_records);
        patch = spt_file({spt_section(name_field("old"), entries)});
    }
};

const DiffPair& diff_pair() {
    static const DiffPair pair;
    return pair;
}

struct FaultRun {
    bool fired;
    RunResult result;
    std::string said;  // the end of its output: the listing is long, its end says what happened
};

// `mendrite-diff old.grf new.grf` on the pair, in the emptied folder, with the shim set to
// `fault`.
FaultRun run_with_fault(const Scratch& s, const Bytes& old_file, const Bytes& new_file, const std::string& fault,
                        const std::vector<std::string>& env = {}) {
    for (const auto& name : s.list()) std::filesystem::remove_all(s.path(name));
    s.write("old.grf", old_file);
    s.write("new.grf", new_file);
    const std::string report = s.io + "/fired";
    std::filesystem::remove(report);
    RunOptions options = fault_options(MENDRITE_DIFF_DYNAMIC_EXE, FAULT_SHIM, fault, report);
    options.env.insert(options.env.end(), env.begin(), env.end());
    RunResult r = run_tool(s, {"old.grf", "new.grf"}, options);
    std::string said = r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    return {file_exists(report), r, said};
}

struct FaultKind {
    const char* call;
    const char* error;
    int code;
};

TEST(DiffFaults, EveryFailingCallLeavesNoPatch) {
    const FaultKind kinds[] = {
        {"read", "EIO", EIO},   {"write", "ENOSPC", ENOSPC}, {"write", "EIO", EIO},       {"fsync", "EIO", EIO},
        {"close", "EIO", EIO},  {"rename", "EXDEV", EXDEV},  {"fchmod", "EPERM", EPERM},
    };
    const DiffPair& p = diff_pair();
    Scratch s;
    for (const auto& kind : kinds) {
        int fired = 0;
        for (int k = 1;; ++k) {
            const std::string fault = std::string(kind.call) + " " + std::to_string(k) + " " + kind.error;
            SCOPED_TRACE(fault);
            const auto [fired_now, r, said] = run_with_fault(s, p.old_file, p.new_file, fault);
            if (!fired_now) {
                EXPECT_EQ(r.status, 0) << said;
                break;
            }
            ++fired;
            const std::vector<std::string> inputs_only{"new.grf", "old.grf"};
            if (r.status == 2) {
                EXPECT_NE(said.find(std::strerror(kind.code)), std::string::npos) << said;
                // The folder's sync comes after the rename: the patch then stands whole.
                if (s.list() != inputs_only) {
                    EXPECT_EQ(s.list(), (std::vector<std::string>{"new.grf", "old.grf", "old.spt"})) << said;
                    EXPECT_EQ(s.read("old.spt"), p.patch);
                    EXPECT_NE(said.find("Error while writing .: "), std::string::npos) << said;
                }
            } else {
                EXPECT_EQ(r.status, 0) << said;
                EXPECT_EQ(s.read("old.spt"), p.patch);
            }
            ASSERT_LT(k, 100);
        }
        EXPECT_GT(fired, 0) << kind.call << " " << kind.error << " is never reached";
    }
}

// A pair long enough for the threads, the same but for its first sprite: the threads
// walk all of OLD after it, comparing it with NEW by reads at an offset.
struct LongPair {
    Bytes old_file;
    Bytes new_file;
    Bytes patch;
    LongPair() {
        std::vector<Bytes> records;
        for (unsigned i = 0; i < 170000; ++i) records.push_back(sample_sprite(i));
        old_file = grf_file(records);
        records[0] = sample_sprite(9004);
        new_file = grf_file(records);
        patch = spt_file({spt_section(name_field("old"), {{0, records[0]}})});
    }
};

// Each comparison read of the threads in turn fails, or OLD is cut to nothing before it,
// as by another program while its pages are mapped: a failed read only ends the agreement
// early, and the patch is right; a cut ends the run with OLD's short read, never with a
// signal, and leaves no patch.
TEST(DiffFaults, AFailingOrCutReadDuringTheThreadsWalkEndsAsTheSerialWalk) {
    static const LongPair pair;
    Scratch s;
    for (const char* what : {"EIO", "CUT"}) {
        int fired = 0;
        for (int k = 1;; ++k) {
            const std::string fault = "pread " + std::to_string(k) + " " + what;
            SCOPED_TRACE(fault);
            const auto [fired_now, r, said] =
                run_with_fault(s, pair.old_file, pair.new_file, fault, {"MENDRITE_CUT=" + s.path("old.grf")});
            if (!fired_now) break;
            ++fired;
            ASSERT_LT(k, 1000);
            if (r.status == 0) {
                EXPECT_EQ(s.read("old.spt"), pair.patch);
                continue;
            }
            ASSERT_EQ(r.status, 2) << said;
            EXPECT_STREQ(what, "CUT") << said;
            EXPECT_NE(said.find("Error while reading, wanted "), std::string::npos) << said;
            EXPECT_NE(said.find("The error is in old.grf, sprite "), std::string::npos) << said;
            EXPECT_EQ(s.list(), (std::vector<std::string>{"new.grf", "old.grf"})) << said;
        }
        EXPECT_GT(fired, 0) << "the threads never compared the pair";
    }
}

#endif  // the fault shim needs a dynamically linked program and preloading

}  // namespace
