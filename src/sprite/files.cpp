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
#include <sys/file.h>
#include <unistd.h>
#endif

#ifdef _WIN32

FileHandle open_for_reading(const std::string& path) { return FileHandle(::_open(path.c_str(), _O_RDONLY | _O_BINARY)); }

FileHandle create_new_file(const std::string& path) {
    return FileHandle(::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE));
}

FileHandle open_to_inspect(const std::string& path) { return open_for_reading(path); }

namespace {
FileInfo info_of(const struct _stat64& st) {
    FileInfo info;
    info.size = st.st_size;
    info.mode = static_cast<unsigned>(st.st_mode & 0777);
    info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    return info;
}
}  // namespace

bool file_info(int fd, FileInfo& info) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0) return false;
    info = info_of(st);
    return true;
}

EntryState probe_entry(const std::string& path, FileInfo* info) {
    struct _stat64 st;
    if (::_stat64(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = info_of(st);
    return EntryState::present;
}

EntryState probe_target(const std::string& path, FileInfo* info) { return probe_entry(path, info); }

bool remove_entry(const std::string& path) { return ::_unlink(path.c_str()) == 0; }

namespace {
bool windows_result(BOOL ok) {
    if (ok) return true;
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
}  // namespace

bool link_entry(const std::string& from, const std::string& to) {
    return windows_result(::CreateHardLinkA(to.c_str(), from.c_str(), nullptr));
}

bool replace_entry(const std::string& from, const std::string& to) {
    return windows_result(
        ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

void open_standard_streams() {}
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

#endif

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
LockOutcome lock_file(int) { return LockOutcome::locked; }
FileHandle second_descriptor(int) { return FileHandle(); }
bool set_owner(int, const FileInfo&) { return true; }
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
        // A leftover is removed only under its lock, so that a run that has just made
        // the file and is about to lock it finds it gone rather than losing it later.
        FileHandle leftover = info.regular ? open_to_inspect(path) : FileHandle();
        if (leftover && (lock_file(leftover.get()) == LockOutcome::busy || !still_names(path, leftover.get())))
            return CreateOutcome::busy;
        if (!remove_entry(path) && errno != ENOENT) return CreateOutcome::failed;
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
