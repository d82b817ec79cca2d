// Whole-run benchmark: Mendrite applying a patch against copying the file, against
// xdelta3 applying the same change, mendrite-diff making the patch against reading both
// files and against xdelta3 making its delta; each comparison a ratio of runs alternated
// in one set, its median and spread, on all the cores it may use and pinned to two and to
// one of them, on the workload's file system and on a loop-mounted XFS where it can mount
// one; an earlier build alternated in the same set where given; the in-memory scan rate.
// Then the processor time of a run whose writes are slow, the backup where no link can be
// made, listing against reading, and memory. Reports figures; it fails only when a result
// is wrong.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sprite/scan.h"
#include "workload.h"

namespace fs = std::filesystem;

namespace {

struct Measure {
    double seconds;
    long peak_kib;       // the most it held: from its status when watched, else the system's own count
    long anon_kib;       // the most anonymous memory seen while it ran; 0 when not watched
    double cpu_seconds;  // user and system time of the command and what it waited for
};

// Where the commands run: the cores they may use (empty: all of the benchmark's own) and
// settings added to their environment.
struct Placement {
    std::vector<int> cpus;
    std::vector<std::string> environment;
};
Placement placement;

// A process's memory as its status says: the anonymous part of what it holds (what it
// allocated, not its program or the files it maps) and the most it has held, since its
// last exec. Both zero until it has left the benchmark's own image: a child forked from
// the benchmark holds the benchmark's pages until then, and the system's own peak
// (ru_maxrss) keeps them even after.
struct Held {
    long anon_kib = 0;
    long peak_kib = 0;
};
Held held_memory(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (fs::read_symlink(proc + "/exe", error) == fs::read_symlink("/proc/self/exe", error)) return {};
    std::FILE* f = std::fopen((proc + "/status").c_str(), "r");
    if (!f) return {};
    char line[256];
    Held held;
    while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "VmHWM: %ld kB", &held.peak_kib);
        std::sscanf(line, "RssAnon: %ld kB", &held.anon_kib);
    }
    std::fclose(f);
    return held;
}

// The command run() waits for, if any.
volatile sig_atomic_t running_child = 0;

// Runs a command with its output discarded (or sent to `out`); stops the benchmark if it
// fails. `watch` samples its anonymous memory every millisecond while it runs.
Measure run(const std::vector<std::string>& command, const std::string& dir, int expected_status = 0,
            bool watch = false, const std::string& out = "/dev/null") {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, which an interrupted benchmark ends before it cleans up.
        ::setpgid(0, 0);
        if (!placement.cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : placement.cpus) CPU_SET(cpu, &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        for (const auto& setting : placement.environment) ::putenv(const_cast<char*>(setting.c_str()));
        int null = ::open("/dev/null", O_RDWR);
        int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(to, 1);
        if (::chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    running_child = pid;
    int status = 0;
    struct rusage usage;
    long anon = 0;
    long peak = 0;
    if (watch) {
        while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
            const Held held = held_memory(pid);
            anon = std::max(anon, held.anon_kib);
            peak = std::max(peak, held.peak_kib);
            ::usleep(1000);
        }
    } else {
        ::wait4(pid, &status, 0, &usage);
    }
    running_child = 0;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status) {
        std::fprintf(stderr, "command failed: %s (status %d)\n", command[0].c_str(), status);
        std::exit(2);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {seconds, watch ? peak : usage.ru_maxrss, anon, cpu};
}

std::vector<std::string> shell(const std::string& line) { return {"/bin/sh", "-c", line}; }

struct Series {
    std::vector<double> values;
    double median() const {
        auto v = values;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

void row(const char* what, const Series& s) {
    std::printf("  %-44s median %8.3f s   min %8.3f   max %8.3f\n", what, s.median(), s.min(), s.max());
}

// Each run of `a` against the run of `b` next to it: the machine's load changes less
// between neighbours than over the whole set.
Series ratios(const Series& a, const Series& b) {
    Series r;
    for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i) r.values.push_back(a.values[i] / b.values[i]);
    return r;
}

void ratio_row(const char* what, const Series& a, const Series& b, const char* goal) {
    const Series r = ratios(a, b);
    std::printf("  %-44s ratio  %6.2f     min %6.2f     max %6.2f   goal %s\n", what, r.median(), r.min(), r.max(),
                goal);
}

// The cores this process may use.
std::vector<int> usable_cpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "wrong result: %s\n", what);
        std::exit(2);
    }
    std::printf("  check: %s\n", what);
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A GRF with a backup beside it, so that each run deletes the file it replaces, as the copy's mv does.
void prepare(const std::string& dir) {
    fs::copy_file(dir + "/bench.grf", dir + "/work.grf", fs::copy_options::overwrite_existing);
    fs::copy_file(dir + "/bench.grf", dir + "/work.bak", fs::copy_options::overwrite_existing);
}

Measure memory_of_run(const std::string& mendrite, const std::string& dir, uint64_t mib) {
    write_workload(dir, mib << 20, 200, true);
    prepare(dir);
    return run({mendrite, "-y", "bench.spt", "work.grf"}, dir, 1, true);
}

// mendrite-diff on a workload pair of that size.
Measure memory_of_diff(const std::string& differ, const std::string& dir, uint64_t mib) {
    write_workload(dir, mib << 20, 200, false);
    Measure m = run({differ, "-f", "-o", "made.spt", "bench.grf", "expected.grf"}, dir, 0, true);
    fs::remove(dir + "/expected.grf");
    return m;
}

void memory_runs(const std::string& mendrite, const std::string& differ, const std::string& dir, bool quick) {
    std::printf("\nmemory of a whole run (peak resident, most anonymous seen):\n");
    for (uint64_t size : quick ? std::vector<uint64_t>{4, 8} : std::vector<uint64_t>{16, 1024}) {
        Measure m = memory_of_run(mendrite, dir, size);
        std::printf("  %5llu MiB GRF: peak %ld KiB, anonymous %ld KiB\n", static_cast<unsigned long long>(size),
                    m.peak_kib, m.anon_kib);
        Measure d = memory_of_diff(differ, dir, size);
        std::printf("  %5llu MiB pair, mendrite-diff: peak %ld KiB, anonymous %ld KiB\n",
                    static_cast<unsigned long long>(size), d.peak_kib, d.anon_kib);
    }
}

// The folder `name` made in `dir` for runs of the program that loads the test shim;
// empty, with a note, where the build has no such program or shim.
std::string shim_runs_folder(const std::string& dynamic, const std::string& shim, const std::string& dir,
                             const char* name, const char* runs) {
    if (!fs::exists(dynamic) || !fs::exists(shim)) {
        std::printf("\nno %s or %s: no %s\n", dynamic.c_str(), shim.c_str(), runs);
        return {};
    }
    const std::string folder = dir + "/" + name;
    fs::create_directories(folder);
    return folder;
}

// A disk that takes `slow_ms` a MiB: the run is mostly waiting on the chain's writes,
// which must cost the processor next to nothing.
void slow_write_runs(const std::string& dynamic, const std::string& shim, const std::string& dir, bool quick,
                     long slow_ms) {
    const std::string slow = shim_runs_folder(dynamic, shim, dir, "slow", "slow-write run");
    if (slow.empty()) return;
    const uint64_t slow_mib = quick ? 8 : 40;
    // The replaced sprites near the start: the run is the tail's parallel walk.
    write_workload(slow, slow_mib << 20, 20, true, 2000);
    placement.environment = {"LD_PRELOAD=" + shim, "MENDRITE_SLOW_WRITES=" + std::to_string(slow_ms)};
    std::printf("\nslow writes (%ld ms a MiB), %llu MiB GRF, all cores:\n", slow_ms,
                static_cast<unsigned long long>(slow_mib));
    for (int i = 0; i < (quick ? 1 : 3); ++i) {
        prepare(slow);
        Measure m = run({dynamic, "-y", "bench.spt", "work.grf"}, slow, 1);
        std::printf("  wall %6.2f s, processor %6.3f s: %.3f of wall (goal < 0.1)\n", m.seconds, m.cpu_seconds,
                    m.cpu_seconds / m.seconds);
    }
    placement.environment.clear();
    fs::remove_all(slow);
}

// The backup made where no link can be made (forced with the shim), by each way the
// copy has, against a link: the clone is what a file system that shares extents (XFS,
// btrfs) gives; the others are what one that does not gives, today's and the old copy.
// Each run makes the backup afresh; the copy is read back in each.
void backup_copy_runs(const std::string& dynamic, const std::string& shim, const std::string& dir, uint64_t mib,
                      int pairs) {
    const std::string at = shim_runs_folder(dynamic, shim, dir, "backup", "backup copy runs");
    if (at.empty()) return;
    const WorkloadFiles files = write_workload(at, mib << 20, 200, true);
    struct Way {
        const char* what;
        const char* fault;
        Series times;
    };
    Way ways[] = {
        {"a link, no copy", "", {}},
        {"a clone (FICLONE)", "link 1 EPERM", {}},
        {"copy_file_range", "link 1 EPERM; ficlone 1 EOPNOTSUPP", {}},
        {"a copy through memory", "link 1 EPERM; ficlone 1 EOPNOTSUPP; copy_file_range 1 ENOSYS", {}},
    };
    for (int i = 0; i < pairs; ++i) {
        for (Way& way : ways) {
            fs::copy_file(at + "/bench.grf", at + "/work.grf", fs::copy_options::overwrite_existing);
            fs::remove(at + "/work.bak");
            run(shell("sync"), at);
            placement.environment = {"LD_PRELOAD=" + shim, std::string("MENDRITE_FAULT=") + way.fault};
            way.times.values.push_back(run({dynamic, "-y", "bench.spt", "work.grf"}, at, 1).seconds);
            placement.environment.clear();
            check(hash_file(at + "/work.bak") == hash_file(at + "/bench.grf") &&
                      hash_file(at + "/work.grf") == files.expected_hash,
                  way.what);
        }
    }
    std::printf("\nthe backup of a %llu MiB GRF where no link can be made, %d alternated runs each, in %s:\n",
                static_cast<unsigned long long>(mib), pairs, at.c_str());
    for (const Way& way : ways) row(("mendrite -y, backup: " + std::string(way.what)).c_str(), way.times);
    for (size_t w = 1; w < std::size(ways); ++w)
        ratio_row((std::string(ways[w].what) + " / a link").c_str(), ways[w].times, ways[0].times, "-");
    fs::remove_all(at);
}

// The programs a comparison runs: this build's and, where given, an earlier build's, run
// alternated with them in the same set.
struct Tools {
    std::string mendrite;
    std::string differ;
    std::string earlier_mendrite;  // empty: no earlier build
    std::string earlier_differ;
    bool xdelta = false;
};

// The comparison table in `dir`, which holds the workload, on the cores `placement` gives.
void compare_runs(const Tools& tools, const std::string& dir, const WorkloadFiles& files, int pairs,
                  const std::string& where, bool on_xfs) {
    const bool earlier = !tools.earlier_mendrite.empty();
    const bool xdelta = tools.xdelta;
    Series patch, copy, settle, decode, made, both, encode, patch_before, made_before;
    // The two builds take turns at going first, so that neither always finds the other's caches.
    auto both_builds = [&](int i, const auto& this_build, const auto& earlier_build) {
        if (earlier && i % 2 == 0) earlier_build();
        this_build();
        if (earlier && i % 2 == 1) earlier_build();
    };
    for (int i = 0; i < pairs; ++i) {
        both_builds(
            i, [&] { patch.values.push_back(run({tools.mendrite, "-y", "bench.spt", "work.grf"}, dir, 1).seconds); },
            [&] {
                patch_before.values.push_back(
                    run({tools.earlier_mendrite, "-y", "bench.spt", "work.grf"}, dir, 1).seconds);
            });
        copy.values.push_back(
            run(shell("dd if=work.grf of=copy.tmp bs=1M conv=fsync status=none && mv copy.tmp work.grf"), dir).seconds);
        // The copy's part that waits on the device, timed apart: its sync and the mv
        // that frees the old file. A tool that writes the whole file, syncs it and
        // puts it in place takes at least this long, however fast it works.
        run(shell("dd if=work.grf of=copy.tmp bs=1M status=none"), dir);
        settle.values.push_back(run(shell("sync copy.tmp && mv copy.tmp work.grf"), dir).seconds);
        if (xdelta)
            decode.values.push_back(
                run(shell("xdelta3 -d -f -s bench.grf bench.vcdiff xdelta.grf && sync xdelta.grf"), dir).seconds);
        both_builds(
            i,
            [&] {
                made.values.push_back(
                    run({tools.differ, "-f", "-o", "made.spt", "bench.grf", "expected.grf"}, dir).seconds);
            },
            [&] {
                made_before.values.push_back(
                    run({tools.earlier_differ, "-f", "-o", "made.spt", "bench.grf", "expected.grf"}, dir).seconds);
            });
        both.values.push_back(run(shell("cat bench.grf expected.grf > /dev/null"), dir).seconds);
        if (xdelta)
            encode.values.push_back(
                run({"xdelta3", "-e", "-f", "-s", "bench.grf", "expected.grf", "made.vcdiff"}, dir).seconds);
    }
    check(hash_file(dir + "/work.grf") == files.expected_hash, "the file is still right after every run");
    check(hash_file(dir + "/made.spt") == hash_file(dir + "/bench.spt"), "every patch made was bench.spt");
    if (xdelta) check(hash_file(dir + "/xdelta.grf") == files.expected_hash, "xdelta3 made the same file");

    std::printf("\n%s, %d alternated runs each:\n", where.c_str(), pairs);
    row("mendrite -y bench.spt work.grf", patch);
    if (earlier) row("the earlier build's mendrite -y", patch_before);
    row("dd bs=1M conv=fsync && mv", copy);
    row("its sync && mv alone, once dd has written", settle);
    if (xdelta) row("xdelta3 -d -s && sync", decode);
    row("mendrite-diff bench.grf expected.grf", made);
    if (earlier) row("the earlier build's mendrite-diff", made_before);
    row("cat bench.grf expected.grf > /dev/null", both);
    if (xdelta) row("xdelta3 -e -s bench.grf expected.grf", encode);
    const size_t cores = placement.cpus.size();
    const char* patch_goal = cores == 1 ? "<= 1.5" : cores == 2 || on_xfs ? "<= 1.0" : "<= 0.8";
    const char* diff_goal = cores == 1 ? "-" : cores == 2 ? "<= 3" : "<= 1.5 (4 or more cores)";
    ratio_row("mendrite / copy", patch, copy, patch_goal);
    if (earlier) ratio_row("the earlier build's mendrite / copy", patch_before, copy, patch_goal);
    ratio_row("the copy's sync && mv / copy", settle, copy, "- (the least mendrite / copy can be)");
    if (xdelta) ratio_row("mendrite / xdelta3 -d", patch, decode, "< 0.5");
    ratio_row("mendrite-diff / reading both", made, both, diff_goal);
    if (earlier) ratio_row("the earlier build's mendrite-diff / reading both", made_before, both, diff_goal);
    if (xdelta) ratio_row("mendrite-diff / xdelta3 -e", made, encode, "<= 0.3");
}

// The comparison table on each count of cores in turn (0: all of them), the child pinned
// to the first ones; `file_system` names another file system than the workload's own.
void compare_on_cores(const Tools& tools, const std::string& dir, const WorkloadFiles& files, int pairs,
                      const std::vector<unsigned>& core_counts, const std::string& file_system) {
    const std::vector<int> all_cpus = usable_cpus();
    for (unsigned cores : core_counts) {
        placement.cpus.clear();
        if (cores != 0 && cores < all_cpus.size())
            placement.cpus.assign(all_cpus.begin(), all_cpus.begin() + cores);
        std::string where = file_system;
        where += placement.cpus.empty() ? "all cores (" + std::to_string(all_cpus.size()) + ")" : "cores";
        for (int cpu : placement.cpus) {
            where.push_back(' ');
            where.append(std::to_string(cpu));
        }
        compare_runs(tools, dir, files, pairs, where, !file_system.empty());
    }
    placement.cpus.clear();
}

// A loop-mounted XFS image, unmounted and removed however the benchmark ends.
struct XfsMount {
    std::string image;
    std::string mount_point;
    std::string folder;  // holding both
    bool mounted = false;
};
XfsMount xfs_mount;
// The unmount as a signal handler can run it: what it needs is made before.
char umount_tool[] = "umount";
char umount_lazily[] = "-l";  // the benchmark's own open files go only when it ends
std::vector<char*> umount_argv;

void remove_xfs() {
    if (xfs_mount.mounted) {
        xfs_mount.mounted = false;
        // Not run(): it ends the benchmark on a failure, and this runs as it ends.
        if (std::system(("umount " + xfs_mount.mount_point).c_str()) != 0)
            std::fprintf(stderr, "could not unmount %s\n", xfs_mount.mount_point.c_str());
    }
    std::error_code ignored;
    if (!xfs_mount.folder.empty()) fs::remove_all(xfs_mount.folder, ignored);
    xfs_mount.folder.clear();
}

void on_interrupt(int signal) {
    if (xfs_mount.mounted) {
        // The command running in the mount keeps it busy.
        if (const pid_t child = running_child; child > 0) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execvp(umount_argv[0], umount_argv.data());
            _exit(127);
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        ::unlink(xfs_mount.image.c_str());
        ::rmdir(xfs_mount.mount_point.c_str());
        ::rmdir(xfs_mount.folder.c_str());
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Why the machine cannot run the XFS row; empty where it can.
std::string why_no_xfs() {
    if (::geteuid() != 0) return "mounting a loop image needs root";
    if (!have("mkfs.xfs")) return "mkfs.xfs is not installed";
    if (!have("mount") || !have("umount")) return "mount is not installed";
    return {};
}

// The comparison on all cores again, on a loop-mounted XFS: a file system that shares
// extents and allocates differently from the one the workload was made on.
void xfs_runs(const Tools& tools, const std::string& dir, const WorkloadFiles& files, int pairs,
              const std::vector<unsigned>& core_counts) {
    std::string why = why_no_xfs();
    if (why.empty()) {
        std::string pattern = dir + "/xfs-XXXXXX";
        if (!::mkdtemp(pattern.data())) why = std::string("no folder for the image: ") + std::strerror(errno);
        else xfs_mount.folder = pattern;
    }
    if (why.empty()) {
        std::atexit(remove_xfs);
        xfs_mount.image = xfs_mount.folder + "/xfs.img";
        xfs_mount.mount_point = xfs_mount.folder + "/mnt";
        fs::create_directories(xfs_mount.mount_point);
        umount_argv = {umount_tool, umount_lazily, xfs_mount.mount_point.data(), nullptr};
        ::signal(SIGINT, on_interrupt);
        ::signal(SIGTERM, on_interrupt);
        // Room for the workload's three files, the run's temporary file and backup, and the copy's.
        const uintmax_t room = 6 * fs::file_size(dir + "/bench.grf") + (256u << 20);
        std::FILE* image = std::fopen(xfs_mount.image.c_str(), "wb");
        if (image) std::fclose(image);
        fs::resize_file(xfs_mount.image, room);
        if (std::system(("mkfs.xfs -q -f " + xfs_mount.image + " >/dev/null 2>&1").c_str()) != 0)
            why = "mkfs.xfs failed";
        else if (std::system(("mount -o loop " + xfs_mount.image + " " + xfs_mount.mount_point + " >/dev/null 2>&1")
                                 .c_str()) != 0)
            why = "the loop image could not be mounted (no loop devices here?)";
        else
            xfs_mount.mounted = true;
    }
    if (!why.empty()) {
        std::printf("\nno run on a loop-mounted XFS: %s\n", why.c_str());
        remove_xfs();
        return;
    }
    const std::string at = xfs_mount.mount_point;
    for (const char* name : {"bench.grf", "bench.spt", "expected.grf", "bench.vcdiff"})
        if (fs::exists(dir + "/" + name)) fs::copy_file(dir + "/" + name, at + "/" + name);
    prepare(at);
    run(shell("sync"), at);
    compare_on_cores(tools, at, files, pairs, core_counts, "a loop-mounted XFS, ");
    remove_xfs();
}

// The scan the walk's threads run, over records already in memory, on this thread: the
// best of a few passes, in bytes a second.
double scan_rate() {
    Random random(1);
    Bytes data;
    while (data.size() < (64u << 20)) append_sprite(random, data);
    data.insert(data.end(), {0, 0});
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (;;) {
            const ScannedRecord record = scan_record(data.data(), data.size(), at);
            if (record.result != Scan::record) break;
            at = record.end;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (at + 2 != data.size()) {
            std::fprintf(stderr, "wrong result: the scan stopped at %zu of %zu\n", at, data.size());
            std::exit(2);
        }
        best = std::max(best, static_cast<double>(at) / seconds);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: mendrite_bench MENDRITE [--diff MENDRITE-DIFF] [--size MIB] [--pairs N] [--dir DIR] "
                     "[--cores N,...] [--earlier DIR] [--no-xfs] [--slow-ms MS] [--backup-dir DIR] [--quick] "
                     "[--runs-only | --slow-only | --backup-only | --memory-only]\n");
        return 2;
    }
    std::string mendrite = fs::absolute(argv[1]).string();
    const fs::path build = fs::path(mendrite).parent_path();
    std::string differ = (build / "mendrite-diff").string();
    // The slow-write run needs a program that loads the test shim.
    std::string dynamic = (build / "tests" / "mendrite_dynamic").string();
    std::string shim = (build / "tests" / "libfault_shim.so").string();
    uint64_t mib = 256;
    int pairs = 5;
    bool quick = false;
    bool runs_only = false;  // the comparison table alone, without slow writes, listing and memory
    bool slow_only = false;  // the slow-write run alone
    bool backup_only = false;  // the backup copy runs alone
    bool memory_only = false;  // the memory rows alone
    std::string backup_dir;    // where they run: a folder on a file system that shares extents, say
    long slow_ms = 100;      // per MiB written, in the slow-write run
    std::vector<unsigned> core_counts{0, 2, 1};  // 0: every core the benchmark may use
    std::string earlier;   // a folder holding an earlier build's mendrite and mendrite-diff
    bool skip_xfs = false;
    std::string dir = "bench-work";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--diff" && i + 1 < argc) differ = fs::absolute(argv[++i]).string();
        else if (a == "--size" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--pairs" && i + 1 < argc) pairs = std::atoi(argv[++i]);
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--slow-ms" && i + 1 < argc) slow_ms = std::atol(argv[++i]);
        else if (a == "--quick") quick = true;
        else if (a == "--runs-only") runs_only = true;
        else if (a == "--earlier" && i + 1 < argc) earlier = argv[++i];
        else if (a == "--no-xfs") skip_xfs = true;
        else if (a == "--slow-only") slow_only = true;
        else if (a == "--backup-only") backup_only = true;
        else if (a == "--memory-only") memory_only = true;
        else if (a == "--backup-dir" && i + 1 < argc) backup_dir = argv[++i];
        else if (a == "--cores" && i + 1 < argc) {
            core_counts.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                core_counts.push_back(static_cast<unsigned>(std::strtoul(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
                if (end == p && *p) break;
            }
        }
    }
    if (quick) {
        mib = 8;
        pairs = 1;
    }
    fs::create_directories(dir);
    dir = fs::absolute(dir).string();
    if (slow_only) {
        slow_write_runs(dynamic, shim, dir, quick, slow_ms);
        return 0;
    }
    backup_dir = backup_dir.empty() ? dir : fs::absolute(backup_dir).string();
    if (backup_only) {
        backup_copy_runs(dynamic, shim, backup_dir, quick ? 8 : 1024, quick ? 1 : pairs);
        return 0;
    }
    if (memory_only) {
        memory_runs(mendrite, differ, dir, quick);
        return 0;
    }

    std::printf("workload: %llu MiB GRF, 200 replacement sprites, in %s\n", static_cast<unsigned long long>(mib),
                dir.c_str());
    WorkloadFiles files = write_workload(dir, mib << 20, 200, false);
    std::printf("  %llu sprites, %llu bytes\n", static_cast<unsigned long long>(files.sprites),
                static_cast<unsigned long long>(files.grf_bytes));
    prepare(dir);
    run({mendrite, "-y", "bench.spt", "work.grf"}, dir, 1);
    check(hash_file(dir + "/work.grf") == hash_file(dir + "/expected.grf"), "the patched file equals expected.grf");
    // Making the patch again from the workload's pair: the same 200 sprites, byte for byte.
    run({differ, "-f", "-o", "made.spt", "bench.grf", "expected.grf"}, dir);
    check(hash_file(dir + "/made.spt") == hash_file(dir + "/bench.spt"), "mendrite-diff made bench.spt again");

    Tools tools{mendrite, differ, {}, {}, have("xdelta3")};
    if (!earlier.empty()) {
        tools.earlier_mendrite = fs::absolute(fs::path(earlier) / "mendrite").string();
        tools.earlier_differ = fs::absolute(fs::path(earlier) / "mendrite-diff").string();
        std::printf("  alternated with the earlier build in %s\n", earlier.c_str());
    }
    if (tools.xdelta) run({"xdelta3", "-e", "-f", "-s", "bench.grf", "expected.grf", "bench.vcdiff"}, dir);
    else std::printf("  xdelta3 is not installed: no comparison with it\n");
    std::printf("  the in-memory scan of the walk's threads, one core: %.2f GB/s (goal >= 4)\n", scan_rate() / 1e9);

    compare_on_cores(tools, dir, files, pairs, core_counts, "");
    if (!skip_xfs) xfs_runs(tools, dir, files, pairs, core_counts);

    if (runs_only) return 0;

    slow_write_runs(dynamic, shim, dir, quick, slow_ms);
    backup_copy_runs(dynamic, shim, backup_dir, quick ? 8 : 1024, quick ? 1 : pairs);

    write_listing_patch(dir + "/list.spt", 60000);
    Series list, cat;
    for (int i = 0; i < pairs; ++i) {
        list.values.push_back(run({mendrite, "-l", "list.spt"}, dir, 1).seconds);
        cat.values.push_back(run(shell("cat list.spt > /dev/null"), dir).seconds);
    }
    std::printf("\nlisting a patch of 60,000 sprites (%llu bytes):\n",
                static_cast<unsigned long long>(fs::file_size(dir + "/list.spt")));
    row("mendrite -l list.spt", list);
    row("cat list.spt > /dev/null", cat);
    ratio_row("mendrite -l / cat", list, cat, "-");
    memory_runs(mendrite, differ, dir, quick);

    if (const char* big = std::getenv("MENDRITE_BIG"); big && std::string(big) == "1") {
        std::printf("\nbig run: about 4.5 GiB\n");
        WorkloadFiles large = write_workload(dir, 4608ull << 20, 200, true);
        fs::remove(dir + "/work.bak");
        fs::copy_file(dir + "/bench.grf", dir + "/work.grf", fs::copy_options::overwrite_existing);
        Measure m = run({mendrite, "-y", "bench.spt", "work.grf"}, dir, 1, true, dir + "/big.out");
        std::printf("  %llu bytes in %.1f s, peak %ld KiB, anonymous %ld KiB\n",
                    static_cast<unsigned long long>(large.grf_bytes), m.seconds, m.peak_kib, m.anon_kib);
        check(hash_file(dir + "/work.grf") == large.expected_hash, "the 4.5 GiB file is right");
        check(hash_file(dir + "/work.bak") == hash_file(dir + "/bench.grf"), "its backup is the old file");
        std::string out;
        {
            std::FILE* f = std::fopen((dir + "/big.out").c_str(), "rb");
            char buf[65536];
            size_t n;
            while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            if (f) std::fclose(f);
        }
        // Percentages climb one by one to 100: positions past 4 GiB did not wrap.
        int expected = -1;
        bool climbing = true;
        for (size_t at = out.find("Done:"); at != std::string::npos; at = out.find("Done:", at + 1)) {
            int percent = std::atoi(out.c_str() + at + 5);
            if (percent < expected) climbing = false;
            expected = percent;
        }
        check(climbing && expected == 100, "the progress climbed to 100 without wrapping");
    }
    return 0;
}
