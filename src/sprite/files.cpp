#include "sprite/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>

#ifdef _WIN32

FileHandle open_for_reading(const std::string& path) { return FileHandle(::_open(path.c_str(), _O_RDONLY | _O_BINARY)); }

FileHandle create_new_file(const std::string& path) {
    return FileHandle(::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE));
}

bool file_info(int fd, FileInfo& info) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0) return false;
    info = FileInfo{st.st_size, static_cast<unsigned>(st.st_mode & 0777), 0, 0, false};
    return true;
}

EntryState probe_entry(const std::string& path, FileInfo* info) {
    struct _stat64 st;
    if (::_stat64(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = FileInfo{st.st_size, static_cast<unsigned>(st.st_mode & 0777), 0, 0, false};
    return EntryState::present;
}

bool remove_entry(const std::string& path) { return ::_unlink(path.c_str()) == 0; }
// Windows keeps no permission bits beyond read-only, which the new file need not copy.
bool set_permissions(int, unsigned) { return true; }
bool sync_file(int fd) { return ::_commit(fd) == 0; }
bool sync_directory(const std::string&) { return true; }
bool hint_writeback(int, int64_t, int64_t) { return false; }
long read_some(int fd, void* data, size_t size) { return ::_read(fd, data, static_cast<unsigned>(size)); }
static long write_some(int fd, const void* data, size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
bool seek_to(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) >= 0; }
bool read_at(int fd, void* data, size_t size, int64_t offset) {
    return seek_to(fd, offset) && read_some(fd, data, size) == static_cast<long>(size);
}
int close_file(int fd) { return ::_close(fd); }

std::string own_executable_path(const char* argv0) {
    char path[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0 && n < sizeof path) return std::string(path, n);
    return argv0 ? argv0 : "";
}

void use_binary_stdout() { ::_setmode(::_fileno(stdout), _O_BINARY); }

long read_some_at(int fd, void* data, size_t size, int64_t offset) {
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // The offset travels with the call, so threads reading one file do not race on a position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    if (!::ReadFile(file, data, want, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = EIO;
        return -1;
    }
    return static_cast<long>(got);
}

unsigned usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(__builtin_popcountll(process));
    return 1;
}

#else

FileHandle open_for_reading(const std::string& path) { return FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

FileHandle create_new_file(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

namespace {
FileInfo info_of(const struct stat& st) {
    return FileInfo{st.st_size, static_cast<unsigned>(st.st_mode & 07777), static_cast<uint64_t>(st.st_dev),
                    static_cast<uint64_t>(st.st_ino), true};
}
}  // namespace

bool file_info(int fd, FileInfo& info) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    info = info_of(st);
    return true;
}

EntryState probe_entry(const std::string& path, FileInfo* info) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = info_of(st);
    return EntryState::present;
}

bool remove_entry(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool set_permissions(int fd, unsigned mode) { return ::fchmod(fd, mode & 07777) == 0; }
bool sync_file(int fd) { return ::fsync(fd) == 0; }

bool sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to sync through; the renames themselves have succeeded
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    errno = error;
    // Some file systems cannot sync a directory at all; that is no failure of ours.
    return result == 0 || error == EINVAL || error == EROFS;
}

bool hint_writeback(int fd, int64_t offset, int64_t size) {
#ifdef __linux__
    return ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE) == 0;
#else
    (void)fd, (void)offset, (void)size;
    return false;
#endif
}

long read_some(int fd, void* data, size_t size) { return ::read(fd, data, size); }
static long write_some(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
bool seek_to(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET) >= 0; }
bool read_at(int fd, void* data, size_t size, int64_t offset) {
    return ::pread(fd, data, size, offset) == static_cast<ssize_t>(size);
}
int close_file(int fd) { return ::close(fd); }

std::string own_executable_path(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::string(path, static_cast<size_t>(n));
    return argv0 ? argv0 : "";
}

void use_binary_stdout() {}

long read_some_at(int fd, void* data, size_t size, int64_t offset) { return ::pread(fd, data, size, offset); }

unsigned usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

#endif

size_t read_fully_at(int fd, void* data, size_t size, int64_t offset) {
    auto bytes = static_cast<unsigned char*>(data);
    size_t done = 0;
    errno = 0;
    while (done < size) {
        long n = read_some_at(fd, bytes + done, size - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t write_all(int fd, const void* data, size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        long n = write_some(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}
