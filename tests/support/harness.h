#pragma once

// Runs the built executable in a scratch folder of its own, as a user at a console
// would, and collects exactly what it printed and how it ended.

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + signal
};

// A fresh, empty folder named after the running test.
class Scratch {
public:
    Scratch();
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const Bytes& data) const { write_file(path(name), data); }
    Bytes read(const std::string& name) const { return read_file(path(name)); }
    bool exists(const std::string& name) const { return file_exists(path(name)); }
    // The names in the folder, sorted.
    std::vector<std::string> list() const;

    std::string dir;
    std::string io;  // beside the folder: the run's standard streams
};

struct RunOptions {
    std::string input;                  // standard input
    std::vector<std::string> env;       // NAME=value added to the environment
    std::string executable = MENDRITE_EXE;
    long file_size_limit = -1;          // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    long memory_limit = -1;             // RLIMIT_AS in bytes (POSIX only)
    bool output_to_closed_pipe = false; // standard output is a pipe nobody reads (POSIX only)
    std::vector<int> closed;            // standard descriptors the program starts without
    std::string stdout_path;            // where standard output goes, if not to be collected
    std::string streams = "";           // names the collected streams, for runs side by side
    int uid = -1;                       // runs as this user and group (as root only)
    int gid = -1;
    std::vector<unsigned> groups;       // with these supplementary groups
    bool input_pipe = false;            // on Windows, standard input is a pipe the test writes (Running::input)
};

// Runs `executable` with the fault shim preloaded and set to `fault` ("write 3 ENOSPC");
// `report` is made when the fault fires.
RunOptions fault_options(const std::string& executable, const std::string& shim, const std::string& fault,
                         const std::string& report);

RunResult run_tool(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options = {});

// A program started and not yet waited for.
struct Running {
    int pid = -1;
    void* process = nullptr;  // on Windows, the process handle
    void* input = nullptr;    // on Windows, the write end of an input pipe; closed by wait_tool
    std::string streams;
};
Running start_tool(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options = {});
RunResult wait_tool(const Scratch& at, const Running& running);

// Runs until standard output holds `prompt`, then calls `meanwhile`, then gives the
// program `answer` on standard input and waits for its end.
RunResult run_answering(const Scratch& at, const std::vector<std::string>& args, const std::string& prompt,
                        const std::function<void()>& meanwhile, const std::string& answer,
                        const RunOptions& options = {});

inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs `body` in a child that must end through `fatal` (status 2) with exactly `message`
// on standard output, kept in `at`'s folder.
void expect_fatal(const Scratch& at, const std::function<void()>& body, const std::string& message);

// What a message says of a file that does not exist: the C library's text on POSIX,
// the system's own on Windows.
std::string missing_file_text();
#ifdef _WIN32
// The system's text for an error, without its line end.
std::string system_text(unsigned long error);
#endif

// A file's permission bits, with the set-ID and sticky bits; all ones when it cannot be
// looked at.
unsigned mode_of(const std::string& path);

// The short-read message at the end of a file, where errno says nothing.
std::string short_read(int wanted, int got);

// The banner every run begins with.
extern const std::string kBanner;
// mendrite's usage text, after the banner: with the patch file, and as a
// self-contained patch shows it.
extern const std::string kUsage;
extern const std::string kSelfUsage;
