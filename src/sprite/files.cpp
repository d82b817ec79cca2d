#include "sprite/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    // Text that is not UTF-8 is read in the ANSI code page, as names recorded by older
    // tools on Windows were written.
    UINT code_page = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n == 0) {
        code_page = CP_ACP;
        flags = 0;
        n = ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

// The C runtime's reading of a system error, so that messages read as its own calls'.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: case ERROR_BAD_PATHNAME: case ERROR_FILENAME_EXCED_RANGE: case ERROR_NO_MORE_FILES:
        return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE: case ERROR_NETWORK_ACCESS_DENIED: case ERROR_DRIVE_LOCKED: case ERROR_CURRENT_DIRECTORY:
        return EACCES;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_BROKEN_PIPE: return EPIPE;
    default: return error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED ? EACCES : EINVAL;
    }
}

bool failed(DWORD error = ::GetLastError()) {
    errno = errno_of(error);
    return false;
}

bool has_prefix(std::wstring_view path, std::wstring_view prefix) { return path.substr(0, prefix.size()) == prefix; }

// The path as the wide API takes it. A long one reaches the file system only in the
// \\?\ form, which Windows takes as it stands, so it is made whole and plain first.
std::wstring system_path(const std::string& path) {
    std::wstring wide = to_wide(path);
    if (wide.size() < MAX_PATH - 12 || has_prefix(wide, L"\\\\?\\") || has_prefix(wide, L"\\\\.\\")) return wide;
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (has_prefix(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

FileHandle adopt(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        return FileHandle();
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return FileHandle(fd);
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Permission bits as the C runtime shows them: the read-only attribute is all there is.
unsigned mode_of(DWORD attributes) { return attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666; }

bool info_of(HANDLE handle, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION by_handle;
    if (!::GetFileInformationByHandle(handle, &by_handle)) {
        DWORD error = ::GetLastError();
        if (::GetFileType(handle) == FILE_TYPE_DISK) return failed(error);
        info = FileInfo{};  // a pipe or a device: no size, no identity
        info.mode = 0666;
        return true;
    }
    info.size = static_cast<int64_t>((uint64_t{by_handle.nFileSizeHigh} << 32) | by_handle.nFileSizeLow);
    info.mode = mode_of(by_handle.dwFileAttributes);
    info.device = by_handle.dwVolumeSerialNumber;
    info.inode = (uint64_t{by_handle.nFileIndexHigh} << 32) | by_handle.nFileIndexLow;
    info.identity_known = true;
    return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Runs `step` on a file whose read-only attribute would refuse it, with the attribute
// cleared for the step and put back if the step fails, as POSIX lets the folder decide.
template <typename Step>
bool despite_read_only(const std::wstring& path, Step step) {
    if (step()) return true;
    DWORD error = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failed(error);
    if (!::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return failed(error);
    if (step()) return true;
    error = ::GetLastError();
    ::SetFileAttributesW(path.c_str(), attributes);
    return failed(error);
}

}  // namespace

// Others may read, rename or delete a file while it is read, as on POSIX.
FileHandle open_for_reading(const std::string& path) {
    return adopt(::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr),
                 _O_RDONLY | _O_BINARY);
}

// Nobody else writes the new file while it is open; it may still be read, and renamed
// into place by this run.
FileHandle create_new_file(const std::string& path) {
    return adopt(::CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                 _O_WRONLY | _O_BINARY);
}

bool file_info(int fd, FileInfo& info) { return info_of(handle_of(fd), info); }

EntryState probe_entry(const std::string& path, FileInfo* info) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        failed(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryState::absent
                                                                               : EntryState::unknown;
    }
    FileInfo found;
    bool known = info_of(handle, found);
    DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!known) {
        failed(error);
        return EntryState::unknown;
    }
    if (info) *info = found;
    return EntryState::present;
}

bool remove_entry(const std::string& path) {
    const std::wstring wide = system_path(path);
    return despite_read_only(wide, [&] { return ::DeleteFileW(wide.c_str()) != 0; });
}

bool rename_entry(const std::string& from, const std::string& to) {
    return ::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_WRITE_THROUGH) || failed();
}

bool replace_entry(const std::string& from, const std::string& to) {
    const std::wstring source = system_path(from);
    const std::wstring target = system_path(to);
    return despite_read_only(target, [&] {
        return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
}

// The read-only attribute is the one permission Windows keeps.
bool set_permissions(int fd, unsigned mode) {
    FILE_BASIC_INFO basic;
    HANDLE handle = handle_of(fd);
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return failed();
    DWORD attributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!(mode & 0200)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == basic.FileAttributes) return true;
    basic = FILE_BASIC_INFO{};  // zero times stay as they are
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) || failed();
}

bool sync_file(int fd) { return ::_commit(fd) == 0; }
// MOVEFILE_WRITE_THROUGH makes each rename durable; folders have no sync of their own.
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
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) break;
        if (n < path.size()) return from_wide(std::wstring_view(path.data(), n));
        if (path.size() >= 32768) break;
        path.resize(path.size() * 2);
    }
    return argv0 ? argv0 : "";
}

namespace {
UINT console_code_page = 0;
void restore_console_code_page() { ::SetConsoleOutputCP(console_code_page); }
}  // namespace

void set_up_console() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Paths are UTF-8 inside; a console shows them as typed only in its UTF-8 code page,
    // which it gets back when the run ends. Files and pipes get the bytes as they are.
    DWORD console_mode;
    for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (!::GetConsoleMode(::GetStdHandle(stream), &console_mode)) continue;
        console_code_page = ::GetConsoleOutputCP();
        if (console_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console_code_page);
        break;
    }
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

bool rename_entry(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }
bool replace_entry(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

void set_up_console() {}

#endif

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
