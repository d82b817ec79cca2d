#include "os/process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/features.h"

#if MENDRITE_HAVE_GETAUXVAL
#include <sys/auxv.h>
#endif

void open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, since those below it are open.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void set_up_console() {}

bool console_is_own() { return false; }

// One file an interrupted run removes, kept where the handler needs no allocation. Entries
// are never freed, only disarmed and taken again, and a new one is complete before it
// joins the list: the handler may walk the list at any moment.
struct InterruptRemoval {
    volatile std::sig_atomic_t armed = 0;
    char path[4096] = {};
    InterruptRemoval* next = nullptr;
};

namespace {
std::atomic<InterruptRemoval*> interrupt_removals{nullptr};

extern "C" void remove_and_end(int signal) {
    for (InterruptRemoval* removal = interrupt_removals.load(); removal; removal = removal->next)
        if (removal->armed) ::unlink(removal->path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered, and the run ended by it, once the handler returns
}

void install_interrupt_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction earlier;
        // A signal the run was started to ignore (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}
}  // namespace

InterruptRemoval* remove_if_interrupted(const std::string& path) {
    if (path.size() >= sizeof InterruptRemoval::path) return nullptr;
    InterruptRemoval* removal = interrupt_removals.load();
    while (removal && removal->armed) removal = removal->next;
    if (!removal) {
        removal = new InterruptRemoval;
        removal->next = interrupt_removals.load();
        interrupt_removals.store(removal);
    }
    std::memcpy(removal->path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path is whole before it counts
    removal->armed = 1;
    install_interrupt_handlers();
    return removal;
}

void keep_if_interrupted(InterruptRemoval* removal) {
    if (removal) removal->armed = 0;
}

void end_interrupted_runs() {}
InterruptHold::InterruptHold() = default;
InterruptHold::~InterruptHold() = default;

void ignore_write_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {
// Without /proc: the path the program was started by when it holds a slash, else the
// first executable of that name on PATH. A name found only in the current folder (an
// empty or relative PATH entry) is not taken: a file of that name there would pass for
// the program.
std::string started_as(const char* argv0) {
    const std::string name = argv0 ? argv0 : "";
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* search = std::getenv("PATH");
    for (std::string_view rest = search ? search : ""; !rest.empty();) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') continue;
        const std::string candidate = std::string(dir) + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// The path the system started the program by, as given to execve, which `exec -a` and
// the like leave alone; where it names no file here (an fexecve's /dev/fd/N without
// /proc), what the program was started as.
std::string started_by(const char* argv0) {
#if MENDRITE_HAVE_GETAUXVAL
    const char* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (executed && *executed && ::access(executed, R_OK) == 0) return executed;
#endif
    return started_as(argv0);
}
}  // namespace

std::string own_executable_path(const char* argv0) {
    // The running image itself, even while its name is gone or names a newer file.
    if (::access("/proc/self/exe", R_OK) == 0) return "/proc/self/exe";
    return started_by(argv0);
}

std::string own_executable_name(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::string(path, static_cast<size_t>(n));
    return started_by(argv0);
}

unsigned usable_cores() {
#if MENDRITE_HAVE_SCHED_GETAFFINITY
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

int take_standard_output() {
    std::fflush(stdout);
    const int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (output < 0) return -1;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int error = errno;
        ::close(output);
        errno = error;
        return -1;
    }
    return output;
}
