// Preloaded into the program under test: makes the k-th call of one I/O function fail
// with a chosen errno, or lets it succeed and then kills the process.
//   MENDRITE_FAULT="write 3 ENOSPC"  the third write fails with ENOSPC
//   MENDRITE_FAULT="write 3 KILL"    the third write happens, then SIGKILL
//   MENDRITE_FAULT_REPORT=PATH       created when the fault fires
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    char call[32] = {};
    long at = 0;
    int error = 0;  // 0: kill after the call
    long seen = 0;
};

Fault& fault() {
    static Fault f = [] {
        Fault parsed;
        const char* setting = std::getenv("MENDRITE_FAULT");
        char what[32] = {};
        if (setting && std::sscanf(setting, "%31s %ld %31s", parsed.call, &parsed.at, what) == 3) {
            static const struct {
                const char* name;
                int value;
            } errors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EXDEV", EXDEV},
                          {"EPERM", EPERM}, {"EFBIG", EFBIG}, {"KILL", 0}};
            for (const auto& e : errors)
                if (std::strcmp(what, e.name) == 0) parsed.error = e.value;
        }
        return parsed;
    }();
    return f;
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

// True when this call is to fail; a kill fault fires after the call in `after`.
bool fails(const char* call) {
    Fault& f = fault();
    if (std::strcmp(f.call, call) != 0 || ++f.seen != f.at) return false;
    report();
    return f.error != 0;
}

template <typename T>
T after(const char* call, T result) {
    Fault& f = fault();
    if (f.error == 0 && std::strcmp(f.call, call) == 0 && f.seen == f.at) ::kill(::getpid(), SIGKILL);
    return result;
}

}  // namespace

#define FAULT_OR(call, fail_value)        \
    if (fails(call)) {                    \
        errno = fault().error;            \
        return fail_value;                \
    }

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
    FAULT_OR("read", -1);
    return after("read", real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n));
}

ssize_t write(int fd, const void* buf, size_t n) {
    FAULT_OR("write", -1);
    return after("write", real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n));
}

int fsync(int fd) {
    FAULT_OR("fsync", -1);
    return after("fsync", real<int (*)(int)>("fsync")(fd));
}

int close(int fd) {
    FAULT_OR("close", -1);
    return after("close", real<int (*)(int)>("close")(fd));
}

int rename(const char* from, const char* to) {
    FAULT_OR("rename", -1);
    return after("rename", real<int (*)(const char*, const char*)>("rename")(from, to));
}

int remove(const char* path) {
    FAULT_OR("remove", -1);
    return after("remove", real<int (*)(const char*)>("remove")(path));
}

int unlink(const char* path) {
    FAULT_OR("unlink", -1);
    return after("unlink", real<int (*)(const char*)>("unlink")(path));
}

int fchmod(int fd, mode_t mode) {
    FAULT_OR("fchmod", -1);
    return after("fchmod", real<int (*)(int, mode_t)>("fchmod")(fd, mode));
}

int sync_file_range(int fd, off_t offset, off_t n, unsigned int flags) {
    FAULT_OR("sync_file_range", -1);
    return after("sync_file_range", real<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range")(fd, offset, n, flags));
}

}  // extern "C"
