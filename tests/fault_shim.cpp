// Preloaded into the program under test: makes the k-th call of one I/O function fail
// with a chosen errno, or lets it succeed and then sends the process a signal; and
// records the calls that make files durable or put them in place.
//   MENDRITE_FAULT="write 3 ENOSPC"  the third write fails with ENOSPC ("pread" counts
//                                    reads at an offset)
//   MENDRITE_FAULT="write 3 KILL"    the third write happens, then SIGKILL (INT, TERM, HUP,
//                                    BUS too)
//   MENDRITE_FAULT="write 3 CUT"     before the third write happens, the file named by
//                                    MENDRITE_CUT is cut to nothing, as by another program
//   MENDRITE_FAULT="write 3 REWRITE" before the third write happens, MENDRITE_CUT's file is
//                                    rewritten in place with the bytes of MENDRITE_REWRITE
//   MENDRITE_FAULT="link 1 TOUCH"    before the first link, MENDRITE_CUT's file is opened and
//                                    closed, as by another program that looks at it; from
//                                    then on the descriptors of it opened before read zeros,
//                                    as fusefat's do
//   MENDRITE_FAULT="write 3 ZEROS"   the third write writes as many zero bytes in place of
//                                    its own, and reports success, as a file system that
//                                    loses data ("copy_file_range" too; "hidden_write"
//                                    counts only the writes to a file named .mendrite-*)
//   MENDRITE_FAULT="copy_file_range 1 SHORT"  the first in-kernel copy moves at most 1000
//                                    bytes ("ficlone" counts the FICLONE requests of ioctl)
//   MENDRITE_FAULT="link 1 EPERM; write 9 KILL"  several faults, each counting its calls
//   MENDRITE_FAULT_REPORT=PATH       created when the (last) fault fires
//   MENDRITE_TRACE=PATH              one line a call: "fsync PATH", "fdatasync PATH",
//                                    "rename FROM TO", "link FROM TO", "unlink PATH"
//   MENDRITE_SLOW_WRITES=MS          every write to a regular file first sleeps MS
//                                    milliseconds a MiB it writes, as a slow disk would
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    char call[32] = {};
    long at = 0;
    int error = 0;  // 0: a signal after the call
    int signal = SIGKILL;
    bool cut = false;      // cut a file short instead of failing or signalling
    bool rewrite = false;  // rewrite a file in place, as another program would
    bool touch = false;    // open and close a file, as another program would
    bool zeros = false;    // write zero bytes in place of the data, reporting success
    bool short_copy = false;
    long seen = 0;
};

constexpr int kMostFaults = 4;

struct Faults {
    Fault list[kMostFaults];
    int count = 0;
};

Faults& faults() {
    static Faults all = [] {
        Faults parsed;
        const char* setting = std::getenv("MENDRITE_FAULT");
        for (const char* at = setting; at && *at && parsed.count < kMostFaults;) {
            Fault f;
            char what[32] = {};
            int used = 0;
            if (std::sscanf(at, " %31s %ld %31[^; ]%n", f.call, &f.at, what, &used) != 3) break;
            at += used;
            while (*at == ' ' || *at == ';') ++at;
            static const struct {
                const char* name;
                int value;
            } errors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EXDEV", EXDEV},
                          {"EPERM", EPERM}, {"EFBIG", EFBIG}, {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE},
                          {"ENOTSUP", ENOTSUP}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS},
                          {"ENOLCK", ENOLCK}, {"EINVAL", EINVAL},
                          {"KILL", 0}};
            for (const auto& e : errors)
                if (std::strcmp(what, e.name) == 0) f.error = e.value;
            if (std::strcmp(what, "INT") == 0) f.signal = SIGINT;
            if (std::strcmp(what, "TERM") == 0) f.signal = SIGTERM;
            if (std::strcmp(what, "HUP") == 0) f.signal = SIGHUP;
            if (std::strcmp(what, "BUS") == 0) f.signal = SIGBUS;
            f.cut = std::strcmp(what, "CUT") == 0;
            f.rewrite = std::strcmp(what, "REWRITE") == 0;
            f.zeros = std::strcmp(what, "ZEROS") == 0;
            f.touch = std::strcmp(what, "TOUCH") == 0;
            f.short_copy = std::strcmp(what, "SHORT") == 0;
            parsed.list[parsed.count++] = f;
        }
        return parsed;
    }();
    return all;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void report() {
    if (const char* path = std::getenv("MENDRITE_FAULT_REPORT")) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) real<int (*)(int)>("close")(fd);  // not through the counted close
    }
}

// Writes MENDRITE_REWRITE's bytes over the file named by MENDRITE_CUT, in place: the
// file keeps its identity, as under an editor that saves over it.
void rewrite_in_place() {
    const char* target = std::getenv("MENDRITE_CUT");
    const char* source = std::getenv("MENDRITE_REWRITE");
    if (!target || !source) std::abort();
    auto read_real = real<ssize_t (*)(int, void*, size_t)>("read");
    auto write_real = real<ssize_t (*)(int, const void*, size_t)>("write");
    auto close_real = real<int (*)(int)>("close");
    int from = ::open(source, O_RDONLY);
    int to = ::open(target, O_WRONLY | O_TRUNC);
    if (from < 0 || to < 0) std::abort();
    char chunk[1 << 16];
    for (ssize_t n; (n = read_real(from, chunk, sizeof chunk)) > 0;)
        if (write_real(to, chunk, static_cast<size_t>(n)) != n) std::abort();
    close_real(from);
    close_real(to);
}

// Descriptors of MENDRITE_CUT's file, where a TOUCH fault makes them go stale: each
// remembers how many looks of another program it has seen since it was opened.
struct Stale {
    bool watched = false;
    long touches = 0;
    long opened_at[1024] = {};
    bool of_file[1024] = {};
};

Stale& stale() {
    static Stale all = [] {
        Stale st;
        const char* setting = std::getenv("MENDRITE_FAULT");
        st.watched = setting && std::strstr(setting, "TOUCH");
        return st;
    }();
    return all;
}

bool is_watched_file(int fd) {
    const char* path = std::getenv("MENDRITE_CUT");
    struct stat a, b;
    return path && ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void note_open(int fd) {
    Stale& st = stale();
    if (!st.watched || fd < 0 || fd >= 1024) return;
    st.of_file[fd] = is_watched_file(fd);
    st.opened_at[fd] = st.touches;
}

bool reads_stale(int fd) {
    const Stale& st = stale();
    return st.watched && fd >= 0 && fd < 1024 && st.of_file[fd] && st.opened_at[fd] < st.touches;
}

enum class Twist { none, zeros, short_copy };

// True when this call is to fail; a kill fault fires after the call in `after`. A call
// that is to go wrong without failing gets its twist.
bool fails(const char* call, int* error, Twist* twist = nullptr) {
    bool fail = false;
    Faults& all = faults();
    for (int i = 0; i < all.count; ++i) {
        Fault& f = all.list[i];
        if (std::strcmp(f.call, call) != 0 || ++f.seen != f.at) continue;
        if (i == all.count - 1) report();
        if (f.zeros || f.short_copy) {
            if (twist) *twist = f.zeros ? Twist::zeros : Twist::short_copy;
        } else if (f.touch) {
            const char* path = std::getenv("MENDRITE_CUT");
            const int fd = path ? ::open(path, O_RDONLY) : -1;
            if (fd < 0) std::abort();
            real<int (*)(int)>("close")(fd);
            ++stale().touches;
        } else if (f.cut) {
            const char* path = std::getenv("MENDRITE_CUT");
            if (!path || ::truncate(path, 0) != 0) std::abort();
        } else if (f.rewrite) {
            rewrite_in_place();
        } else if (f.error != 0) {
            *error = f.error;
            fail = true;
        }
    }
    return fail;
}

template <typename T>
T after(const char* call, T result) {
    Faults& all = faults();
    for (int i = 0; i < all.count; ++i) {
        const Fault& f = all.list[i];
        if (f.error == 0 && !f.cut && !f.rewrite && !f.zeros && !f.short_copy && !f.touch && std::strcmp(f.call, call) == 0 &&
            f.seen == f.at)
            ::kill(::getpid(), f.signal);
    }
    return result;
}

void trace(const char* call, const char* first, const char* second = nullptr) {
    const char* path = std::getenv("MENDRITE_TRACE");
    if (!path) return;
    char line[3 * 4096];
    int n = std::snprintf(line, sizeof line, "%s %s%s%s\n", call, first, second ? " " : "", second ? second : "");
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    ssize_t written = real<ssize_t (*)(int, const void*, size_t)>("write")(fd, line, static_cast<size_t>(n));
    (void)written;  // a lost line shows as a failed check
    real<int (*)(int)>("close")(fd);
}

// The file a descriptor is open on, for the trace.
void trace_fd(const char* call, int fd) {
    if (!std::getenv("MENDRITE_TRACE")) return;
    char link[64];
    char target[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (::readlink(link, target, sizeof target - 1) < 0) return;
    trace(call, target);
}

// A throttled device: the writer's thread waits without using the processor.
void slow_down(int fd, size_t n) {
    static const long per_mib = [] {
        const char* setting = std::getenv("MENDRITE_SLOW_WRITES");
        return setting ? std::atol(setting) : 0L;
    }();
    struct stat st;
    if (per_mib <= 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const long long nanoseconds = static_cast<long long>(per_mib) * 1000000LL * static_cast<long long>(n) >> 20;
    struct timespec wait = {static_cast<time_t>(nanoseconds / 1000000000LL),
                            static_cast<long>(nanoseconds % 1000000000LL)};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace

#define FAULT_OR(call, fail_value)        \
    if (int error = 0; fails(call, &error)) { \
        errno = error;                    \
        return fail_value;                \
    }

extern "C" {

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
    const int fd = real<int (*)(const char*, int, mode_t)>("open")(path, flags, mode);
    note_open(fd);
    return fd;
}

ssize_t read(int fd, void* buf, size_t n) {
    FAULT_OR("read", -1);
    const ssize_t got = real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n);
    if (got > 0 && reads_stale(fd)) std::memset(buf, 0, static_cast<size_t>(got));
    return after("read", got);
}

// Under large-file support this defines pread64, the name the programs call.
ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    FAULT_OR("pread", -1);
    const ssize_t got = real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, n, offset);
    if (got > 0 && reads_stale(fd)) std::memset(buf, 0, static_cast<size_t>(got));
    return after("pread", got);
}

// Zero bytes written in place of `n` others at the descriptor's position or at `*offset`.
ssize_t write_zeros(int fd, size_t n, off_t* offset) {
    static const char zeros[1 << 16] = {};
    size_t done = 0;
    while (done < n) {
        const size_t part = n - done < sizeof zeros ? n - done : sizeof zeros;
        const ssize_t w = offset ? real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, zeros, part, *offset)
                                 : real<ssize_t (*)(int, const void*, size_t)>("write")(fd, zeros, part);
        if (w <= 0) return done > 0 ? static_cast<ssize_t>(done) : w;
        if (offset) *offset += w;
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

// Whether the descriptor writes a file of a hidden name of the programs', asked only
// where a fault counts such writes.
bool writes_hidden_file(int fd) {
    static const bool counted = [] {
        const char* setting = std::getenv("MENDRITE_FAULT");
        return setting && std::strstr(setting, "hidden_write");
    }();
    if (!counted) return false;
    char link[64];
    char target[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (::readlink(link, target, sizeof target - 1) < 0) return false;
    const char* name = std::strrchr(target, '/');
    return name && std::strncmp(name + 1, ".mendrite-", 10) == 0;
}

ssize_t write(int fd, const void* buf, size_t n) {
    Twist twist = Twist::none;
    if (int error = 0; fails("write", &error, &twist) ||
                       (writes_hidden_file(fd) && fails("hidden_write", &error, &twist))) {
        errno = error;
        return -1;
    }
    slow_down(fd, n);
    if (twist == Twist::zeros) return after("write", write_zeros(fd, n, nullptr));
    return after("write", real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n));
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t n, unsigned flags) {
    Twist twist = Twist::none;
    if (int error = 0; fails("copy_file_range", &error, &twist)) {
        errno = error;
        return -1;
    }
    if (twist == Twist::zeros) {
        // Only the copies that name both offsets are made so.
        if (!in_offset || !out_offset) std::abort();
        const ssize_t w = write_zeros(out, n, out_offset);
        if (w > 0) *in_offset += w;
        return w;
    }
    if (twist == Twist::short_copy && n > 1000) n = 1000;
    if (reads_stale(in)) {
        if (!in_offset || !out_offset) std::abort();
        const ssize_t w = write_zeros(out, n, out_offset);
        if (w > 0) *in_offset += w;
        return w;
    }
    return real<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range")(in, in_offset, out,
                                                                                            out_offset, n, flags);
}

int flock(int fd, int operation) {
    FAULT_OR("flock", -1);
    return after("flock", real<int (*)(int, int)>("flock")(fd, operation));
}

// FICLONE requests count as "ficlone"; every other request passes as it is.
int ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    if (request == FICLONE) FAULT_OR("ficlone", -1);
    return real<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, argument);
}

int fsync(int fd) {
    FAULT_OR("fsync", -1);
    int result = real<int (*)(int)>("fsync")(fd);
    if (result == 0) trace_fd("fsync", fd);
    return after("fsync", result);
}

int fdatasync(int fd) {
    FAULT_OR("fdatasync", -1);
    int result = real<int (*)(int)>("fdatasync")(fd);
    if (result == 0) trace_fd("fdatasync", fd);
    return after("fdatasync", result);
}

int close(int fd) {
    FAULT_OR("close", -1);
    if (fd >= 0 && fd < 1024) stale().of_file[fd] = false;
    return after("close", real<int (*)(int)>("close")(fd));
}

int rename(const char* from, const char* to) {
    FAULT_OR("rename", -1);
    int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    if (result == 0) trace("rename", from, to);
    return after("rename", result);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    FAULT_OR("rename", -1);
    int result = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to,
                                                                                     flags);
    if (result == 0) trace("rename", from, to);
    return after("rename", result);
}

int ftruncate(int fd, off_t size) {
    FAULT_OR("ftruncate", -1);
    return after("ftruncate", real<int (*)(int, off_t)>("ftruncate")(fd, size));
}

int link(const char* from, const char* to) {
    FAULT_OR("link", -1);
    int result = real<int (*)(const char*, const char*)>("link")(from, to);
    if (result == 0) trace("link", from, to);
    return after("link", result);
}

int fchown(int fd, uid_t owner, gid_t group) {
    FAULT_OR("fchown", -1);
    return after("fchown", real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group));
}

int remove(const char* path) {
    FAULT_OR("remove", -1);
    return after("remove", real<int (*)(const char*)>("remove")(path));
}

int unlink(const char* path) {
    FAULT_OR("unlink", -1);
    int result = real<int (*)(const char*)>("unlink")(path);
    if (result == 0) trace("unlink", path);
    return after("unlink", result);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    FAULT_OR("fsetxattr", -1);
    return after("fsetxattr", real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value,
                                                                                                   size, flags));
}

int fchmod(int fd, mode_t mode) {
    FAULT_OR("fchmod", -1);
    return after("fchmod", real<int (*)(int, mode_t)>("fchmod")(fd, mode));
}

void* mmap(void* address, size_t n, int protection, int flags, int fd, off_t offset) {
    FAULT_OR("mmap", MAP_FAILED);
    return after("mmap", real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(address, n, protection, flags,
                                                                                     fd, offset));
}

int sync_file_range(int fd, off_t offset, off_t n, unsigned int flags) {
    FAULT_OR("sync_file_range", -1);
    return after("sync_file_range", real<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range")(fd, offset, n, flags));
}

}  // extern "C"
