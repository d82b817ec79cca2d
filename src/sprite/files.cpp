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
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>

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

// The path as the wide API takes it. One that is long once made whole (a short name in
// a deep folder too) reaches the file system only in the \\?\ form, which Windows
// takes as it stands, so it is made whole and plain first.
std::wstring system_path(const std::string& path) {
    std::wstring wide = to_wide(path);
    if (has_prefix(wide, L"\\\\?\\") || has_prefix(wide, L"\\\\.\\")) return wide;
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n < MAX_PATH - 12) return wide;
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

bool info_of(HANDLE handle, FileInfo& info, DWORD* links = nullptr) {
    info = FileInfo{};
    BY_HANDLE_FILE_INFORMATION by_handle;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        info.mode = 0666;  // a pipe or a device: no size, no identity
        info.regular = false;
        return true;
    }
    if (!::GetFileInformationByHandle(handle, &by_handle)) return failed();
    info.size = static_cast<int64_t>((uint64_t{by_handle.nFileSizeHigh} << 32) | by_handle.nFileSizeLow);
    info.mode = mode_of(by_handle.dwFileAttributes);
    info.device = by_handle.dwVolumeSerialNumber;
    info.inode = (uint64_t{by_handle.nFileIndexHigh} << 32) | by_handle.nFileIndexLow;
    info.identity_known = true;
    info.regular = !(by_handle.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (links) *links = by_handle.nNumberOfLinks;
    return true;
}

bool set_attributes(HANDLE handle, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // zero times stay as they are
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool attributes_of(HANDLE handle, DWORD& attributes) {
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
    attributes = basic.FileAttributes;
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

// A folder opens too, so that it is refused as no regular file rather than unreadable.
FileHandle open_to_inspect(const std::string& path) {
    return adopt(::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                 _O_RDONLY | _O_BINARY);
}

bool file_info(int fd, FileInfo& info) { return info_of(handle_of(fd), info); }

namespace {
EntryState probe(const std::string& path, FileInfo* info, DWORD flags) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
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
}  // namespace

EntryState probe_entry(const std::string& path, FileInfo* info) { return probe(path, info, FILE_FLAG_OPEN_REPARSE_POINT); }
EntryState probe_target(const std::string& path, FileInfo* info) { return probe(path, info, 0); }

bool remove_entry(const std::string& path) {
    const std::wstring wide = system_path(path);
    return despite_read_only(wide, [&] { return ::DeleteFileW(wide.c_str()) != 0; });
}

bool rename_entry(const std::string& from, const std::string& to) {
    return ::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_WRITE_THROUGH) || failed();
}

bool link_entry(const std::string& from, const std::string& to) {
    return ::CreateHardLinkW(system_path(to).c_str(), system_path(from).c_str(), nullptr) || failed();
}

namespace {
// The old file of a replacement that lives on under another name (the backup link)
// gets back the read-only attribute that was cleared for the replacement.
void put_back_read_only(const std::wstring& replaced_path, const FileInfo& old_file, DWORD attributes) {
    HANDLE volume = ::CreateFileW(replaced_path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (volume == INVALID_HANDLE_VALUE) return;
    FILE_ID_DESCRIPTOR id{};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.QuadPart = static_cast<LONGLONG>(old_file.inode);
    HANDLE old = ::OpenFileById(volume, &id, FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, 0);
    ::CloseHandle(volume);
    if (old == INVALID_HANDLE_VALUE) return;
    set_attributes(old, attributes);
    ::CloseHandle(old);
}
}  // namespace

bool replace_entry(const std::string& from, const std::string& to) {
    const std::wstring source = system_path(from);
    const std::wstring target = system_path(to);
    auto move = [&] {
        return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    };
    if (move()) return true;
    // Windows refuses to replace a read-only file, which POSIX replaces as any other.
    const DWORD error = ::GetLastError();
    HANDLE handle = ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(error);
    FileInfo old_file;
    DWORD links = 1;
    DWORD attributes = 0;
    const bool read_only = info_of(handle, old_file, &links) && attributes_of(handle, attributes) &&
                           (attributes & FILE_ATTRIBUTE_READONLY) && old_file.regular;
    const bool cleared = error == ERROR_ACCESS_DENIED && read_only &&
                         set_attributes(handle, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    ::CloseHandle(handle);
    if (!cleared) return failed(error);
    if (move()) {
        if (links > 1) put_back_read_only(target, old_file, attributes);
        return true;
    }
    const DWORD move_error = ::GetLastError();
    ::SetFileAttributesW(target.c_str(), attributes);
    return failed(move_error);
}

void open_standard_streams() {}

// The read-only attribute is the one permission Windows keeps.
bool set_permissions(int fd, unsigned mode) {
    HANDLE handle = handle_of(fd);
    DWORD attributes;
    if (!attributes_of(handle, attributes)) return failed();
    DWORD wanted = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!(mode & 0200)) wanted |= FILE_ATTRIBUTE_READONLY;
    return wanted == attributes || set_attributes(handle, wanted) || failed();
}

bool sync_file(int fd) { return ::_commit(fd) == 0; }
// MOVEFILE_WRITE_THROUGH makes each rename durable; folders have no sync of their own.
bool sync_directory(const std::string&) { return true; }
bool hint_writeback(int, int64_t, int64_t) { return false; }
bool reserve_space(int, int64_t) { return false; }
long read_some(int fd, void* data, size_t size) { return ::_read(fd, data, static_cast<unsigned>(size)); }
static long write_some(int fd, const void* data, size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
bool seek_to(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) >= 0; }
bool cut_back(int fd, int64_t size) { return ::_chsize_s(fd, size) == 0 && seek_to(fd, size); }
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

FileHandle open_to_inspect(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

namespace {
FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.size = st.st_size;
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.identity_known = true;
    info.regular = S_ISREG(st.st_mode);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    return info;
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

EntryState probe_target(const std::string& path, FileInfo* info) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = info_of(st);
    return EntryState::present;
}

bool remove_entry(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool link_entry(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()) == 0; }
bool rename_entry(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }
bool replace_entry(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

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

bool reserve_space(int fd, int64_t size) {
#ifdef __linux__
    return size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0;
#else
    (void)fd, (void)size;
    return false;
#endif
}

long read_some(int fd, void* data, size_t size) { return ::read(fd, data, size); }
static long write_some(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
bool seek_to(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET) >= 0; }
bool cut_back(int fd, int64_t size) { return ::ftruncate(fd, size) == 0 && seek_to(fd, size); }
int close_file(int fd) { return ::close(fd); }

std::string own_executable_path(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::string(path, static_cast<size_t>(n));
    return argv0 ? argv0 : "";
}

void set_up_console() {}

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

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close_file(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) close_file(fd_);
}

int FileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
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

// The replacement file. Its lock is taken on a second descriptor of the same open file,
// so that the data descriptor can be closed (and its close checked) before the rename
// while other runs still find the file held.

namespace {

enum class LockOutcome { locked, busy };

#ifdef _WIN32
int process_id() { return static_cast<int>(::GetCurrentProcessId()); }
// The handle's share mode is the lock: no one else may write or remove the file while
// it is open, from its creation on.
LockOutcome lock_file(int) { return LockOutcome::locked; }
// A second handle of the same open file keeps its share mode once the first is closed.
FileHandle second_descriptor(int fd) {
    HANDLE copy;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle_of(fd), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return FileHandle();
    return adopt(copy, _O_RDONLY | _O_BINARY);
}
bool set_owner(int, const FileInfo&) { return true; }

// A leftover is removed through a handle that shares nothing: a file that another run
// holds open cannot be opened so, and is left as it is.
CreateOutcome remove_leftover(const std::string& path, const FileInfo&) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return CreateOutcome::busy;
        if (error == ERROR_FILE_NOT_FOUND) return CreateOutcome::created;
        failed(error);
        return CreateOutcome::failed;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    auto remove = [&] { return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0; };
    bool removed = remove();
    DWORD error = removed ? 0 : ::GetLastError();
    DWORD attributes;
    // A read-only leftover goes as on POSIX: the attribute is cleared for the removal.
    if (!removed && error == ERROR_ACCESS_DENIED && attributes_of(handle, attributes) &&
        (attributes & FILE_ATTRIBUTE_READONLY) && set_attributes(handle, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        removed = remove();
        if (!removed) {
            error = ::GetLastError();
            set_attributes(handle, attributes);
        }
    }
    ::CloseHandle(handle);
    if (removed) return CreateOutcome::created;
    failed(error);
    return CreateOutcome::failed;
}
#else
int process_id() { return static_cast<int>(::getpid()); }

LockOutcome lock_file(int fd) {
    // A file system without locks still lets a single run patch.
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? LockOutcome::busy : LockOutcome::locked;
}

FileHandle second_descriptor(int fd) { return FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Owner and group where the system allows, else the group alone; true when both are kept.
bool set_owner(int fd, const FileInfo& like) {
    if (like.owner < 0) return true;
    const auto group = static_cast<gid_t>(like.group);
    if (::fchown(fd, static_cast<uid_t>(like.owner), group) == 0) return true;
    (void)::fchown(fd, static_cast<uid_t>(-1), group);
    return false;
}
#endif

// Whether the path still names the open file: another run may have replaced it.
bool still_names(const std::string& path, int fd);

#ifndef _WIN32
// A leftover is removed only under its lock, so that a run that has just made the file
// and is about to lock it finds it gone rather than losing it later.
CreateOutcome remove_leftover(const std::string& path, const FileInfo& info) {
    FileHandle leftover = info.regular ? open_to_inspect(path) : FileHandle();
    if (leftover && (lock_file(leftover.get()) == LockOutcome::busy || !still_names(path, leftover.get())))
        return CreateOutcome::busy;
    if (!remove_entry(path) && errno != ENOENT) return CreateOutcome::failed;
    return CreateOutcome::created;
}
#endif

// Whether the path still names the open file: another run may have replaced it.
bool still_names(const std::string& path, int fd) {
    FileInfo held;
    FileInfo named;
    if (!file_info(fd, held) || probe_entry(path, &named) != EntryState::present) return false;
    return !held.identity_known || same_file(held, named);
}

CreateOutcome create_at(ReplacementFile& file, const std::string& path) {
    FileHandle data = create_new_file(path);
    if (!data) return errno == EEXIST ? CreateOutcome::busy : CreateOutcome::failed;
    FileHandle lock = second_descriptor(data.get());
    if (lock_file(data.get()) == LockOutcome::busy || !still_names(path, data.get())) return CreateOutcome::busy;
    file.path = path;
    file.data = std::move(data);
    file.lock = std::move(lock);
    file.installed = false;
    return CreateOutcome::created;
}

ReplacementFile* removable = nullptr;  // the files to remove if the run ends first

void forget_removable(ReplacementFile& file) {
    for (ReplacementFile** at = &removable; *at; at = &(*at)->next_removable) {
        if (*at == &file) {
            *at = file.next_removable;
            return;
        }
    }
}

void abandon(ReplacementFile& file) {
    forget_removable(file);
    file.data = FileHandle();
    if (!file.installed && file.remove_unless_installed && !file.path.empty()) remove_entry(file.path);
    file.path.clear();
}

}  // namespace

ReplacementFile::~ReplacementFile() { abandon(*this); }

void remove_abandoned_replacements() {
    while (removable) abandon(*removable);
}

CreateOutcome create_replacement(ReplacementFile& file, const std::string& path) {
    FileInfo info;
    if (probe_entry(path, &info) == EntryState::present) {
        CreateOutcome removed = remove_leftover(path, info);
        if (removed != CreateOutcome::created) return removed;
    }
    return create_at(file, path);
}

CreateOutcome create_replacement_beside(ReplacementFile& file, const std::string& destination) {
    file.remove_unless_installed = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path =
            destination + ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        CreateOutcome outcome = create_at(file, path);
        if (outcome == CreateOutcome::created) {
            file.next_removable = removable;
            removable = &file;
        }
        if (outcome != CreateOutcome::busy) return outcome;
    }
    errno = EEXIST;
    return CreateOutcome::failed;
}

bool finish_replacement(ReplacementFile& file, const FileInfo& like) {
    const int fd = file.data.get();
    unsigned mode = like.mode & 07777;
    // A change of owner clears set-ID bits, so the mode comes after it; a file that
    // changes hands keeps none.
    if (!set_owner(fd, like)) mode &= ~06000u;
    if (!set_permissions(fd, mode) || !sync_file(fd)) return false;
    return close_file(file.data.release()) == 0;
}

bool install_replacement(ReplacementFile& file, const std::string& destination) {
    if (!replace_entry(file.path, destination)) return false;
    file.installed = true;
    file.lock = FileHandle();
    forget_removable(file);
    return true;
}

unsigned creation_mask() {
#ifdef _WIN32
    int mask = ::_umask(0);
    ::_umask(mask);
#else
    mode_t mask = ::umask(0);
    ::umask(mask);
#endif
    return static_cast<unsigned>(mask) & 0777;
}
