#include "os/handle.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os/path.h"

#include "os/platform_io.h"
#include "os/windows_support.h"

// Others may read, rename or delete a file while it is read, as on POSIX.
FileHandle open_for_reading(const std::string& path) {
    return FileHandle(adopt(::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                            _O_RDONLY | _O_BINARY));
}

namespace {
// Nobody else writes the new file while it is open; it may still be read, and renamed
// into place by this run.
FileHandle create_with_attributes(const std::string& path, DWORD attributes) {
    return FileHandle(adopt(::CreateFileW(system_path(path).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes,
                                          nullptr),
                            _O_WRONLY | _O_BINARY));
}
}  // namespace

FileHandle create_new_file(const std::string& path) { return create_with_attributes(path, FILE_ATTRIBUTE_NORMAL); }

FileHandle create_hidden_file(const std::string& destination, std::string& path) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, ".mendrite-%lx-%x", static_cast<unsigned long>(::GetCurrentProcessId()),
                      counter++);
        path = beside(destination, name);
        FileHandle file = create_with_attributes(path, FILE_ATTRIBUTE_HIDDEN);
        if (file || errno != EEXIST) return file;
    }
    return FileHandle();
}

bool unhide_file(int fd) {
    const HANDLE handle = handle_of(fd);
    DWORD attributes;
    if (!attributes_of(handle, attributes)) return failed();
    return !(attributes & FILE_ATTRIBUTE_HIDDEN) || set_attributes(handle, attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN}) ||
           failed();
}

// A folder opens too, so that it is refused as no regular file rather than unreadable.
FileHandle open_to_inspect(const std::string& path) {
    return FileHandle(adopt(::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                            _O_RDONLY | _O_BINARY));
}

// The C runtime's calls, each failure with the system's error kept for its message.
long read_some(int fd, void* data, size_t size) {
    _doserrno = 0;
    const long n = ::_read(fd, data, static_cast<unsigned>(size));
    if (n < 0) runtime_failed();
    return n;
}
long write_some(int fd, const void* data, size_t size) {
    _doserrno = 0;
    const long n = ::_write(fd, data, static_cast<unsigned>(size));
    if (n < 0) runtime_failed();
    return n;
}
bool seek_to(int fd, int64_t offset) {
    _doserrno = 0;
    return ::_lseeki64(fd, offset, SEEK_SET) >= 0 || runtime_failed();
}
bool truncate_and_seek(int fd, int64_t size) {
    _doserrno = 0;
    return (::_chsize_s(fd, size) == 0 || runtime_failed()) && seek_to(fd, size);
}
int close_file(int fd) {
    _doserrno = 0;
    const int result = ::_close(fd);
    if (result != 0) runtime_failed();
    return result;
}

// The read-only attribute is the one permission Windows keeps.
bool set_permissions(int fd, unsigned mode) {
    HANDLE handle = handle_of(fd);
    DWORD attributes;
    if (!attributes_of(handle, attributes)) return failed();
    DWORD wanted = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!(mode & 0200)) wanted |= FILE_ATTRIBUTE_READONLY;
    return wanted == attributes || set_attributes(handle, wanted) || failed();
}

bool sync_file(int fd) {
    _doserrno = 0;
    return ::_commit(fd) == 0 || runtime_failed();
}
bool sync_data(int fd) { return sync_file(fd); }
bool hint_writeback(int, int64_t, int64_t) { return false; }
bool reserve_space(int, int64_t) { return false; }

bool copy_contents(int from, int to, int64_t size) { return copy_through_memory(from, to, 0, size); }

long read_some_at(int fd, void* data, size_t size, int64_t offset) {
    HANDLE file = handle_of(fd);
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
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        failed_with(EIO, error);
        return -1;
    }
    return static_cast<long>(got);
}
