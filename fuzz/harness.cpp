#include "harness.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "app/diff.h"
#include "app/run.h"
#include "app/settings.h"

namespace {

// The process's scratch folder, removed with everything in it when the process exits
// (libFuzzer ends through exit()); a crash leaves it for a look.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(path, ignored);
    }
};

// The first call moves into a fresh scratch folder and silences standard output. The
// fuzzer must be given its corpus folders as absolute paths.
void enter_scratch() {
    static bool entered = false;
    if (entered) return;
    entered = true;
    // Memory-backed when the machine has it: every run syncs its files.
    static ScratchFolder scratch{std::filesystem::is_directory("/dev/shm") ? "/dev/shm/mendrite-fuzz-XXXXXX"
                                                                           : "/tmp/mendrite-fuzz-XXXXXX"};
    if (!::mkdtemp(scratch.path.data()) || ::chdir(scratch.path.c_str()) != 0) std::abort();
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

int run_entry(int (*program)(int, char**), const char* name, const std::vector<std::string>& args) {
    enter_scratch();
    settings = RunSettings{};
    optind = 0;  // getopt starts afresh
    std::vector<std::string> storage{name};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failure ends the program's run in its entry, as it does in the shipped program.
    return program(static_cast<int>(storage.size()), argv.data());
}
}  // namespace

int run_in_process(const std::vector<std::string>& args) { return run_entry(run_mendrite, "mendrite", args); }
int run_diff_in_process(const std::vector<std::string>& args) { return run_entry(run_diff, "mendrite-diff", args); }

RunOutcome run_captured(int (*run)(const std::vector<std::string>&), const std::vector<std::string>& args) {
    // Standard output goes to a file beside the run's, read and removed after it.
    constexpr const char* kOut = "stdout.txt";
    // Must come before the reopening: kOut is a relative name, and the first call here would send
    // standard output back to /dev/null.
    enter_scratch();
    if (!std::freopen(kOut, "w", stdout)) std::abort();
    RunOutcome captured;
    captured.status = run(args);
    std::fflush(stdout);
    const Bytes out = read_file(kOut);
    captured.out.assign(out.begin(), out.end());
    captured.files = files_in(".", kOut);
    std::filesystem::remove(kOut);
    return captured;
}

TailSettings parallel_settings_from(const uint8_t* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
    TailSettings parallel;
    // Both sizes are at least 1 and a window is never smaller than a region. The bytes 200, 100
    // give sum 200 * 31 + 100 = 6300: region 1 + 17 = 18, window 18 + 24 = 42, one walker, windows
    // mapped.
    parallel.region_size = 1 + sum % 61;
    parallel.window_size = parallel.region_size + (sum >> 8) % 200;
    parallel.walkers = 1 + static_cast<int>((sum >> 16) % 4);
    parallel.map_windows = (sum >> 20) % 2 == 0;
    parallel.serial_below = 0;
    return parallel;
}

void require_same_run(const RunOutcome& parallel, const RunOutcome& serial) {
    require(parallel.status == serial.status, "the parallel walk ends the run as the serial one");
    require(parallel.out == serial.out, "the parallel walk prints what the serial one prints");
    require(parallel.files == serial.files, "the parallel walk leaves the files the serial one leaves");
}

void put_file(const std::string& name, const Bytes& data) {
    enter_scratch();
    write_file(name, data);
}

// Does not enter the scratch folder itself, so a put, a clear or a run must have come first.
Bytes get_file(const std::string& name) { return read_file(name); }

void clear_scratch() {
    enter_scratch();
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
}

std::vector<std::string> scratch_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void require(bool ok, const char* what) {
    if (ok) return;
    // Standard error, because standard output goes to /dev/null or to the captured file.
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

std::vector<Bytes> fixed_grf_records() { return sample_records(10); }

Bytes fixed_patch() { return patch_for({{1, sample_sprite(21)}, {3, sample_sprite(23)}}); }
