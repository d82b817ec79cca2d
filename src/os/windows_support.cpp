/*
 * Wraps Windows calls for the rest of the program: it records their errors, makes long paths
 * usable, and works on open handles. A failure is kept twice, as an errno for messages and as the
 * system's own code in `kept_error`, which `last_system_error` gives back. `failed`, `failed_with`
 * and `runtime_failed` return false, so a caller can record an error and return in one statement.
 */
#include "os/windows_support.h"

#include <io.h>

#include <cerrno>
#include <cstdlib>

#include "os/path.h"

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
    // Other codes from ERROR_WRITE_PROTECT to ERROR_SHARING_BUFFER_EXCEEDED count as refused
    // access, the rest as an invalid argument.
    default: return error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED ? EACCES : EINVAL;
    }
}

bool has_prefix(std::wstring_view path, std::wstring_view prefix) { return path.substr(0, prefix.size()) == prefix; }

}  // namespace

namespace {
// One for each thread, as errno is, so that threads do not overwrite each other's error.
thread_local SystemError kept_error;
}  // namespace

bool failed(DWORD error) { return failed_with(errno_of(error), error); }

bool failed_with(int error, DWORD code) {
    errno = error;
    kept_error = {code, error};
    return false;
}

bool runtime_failed() {
    const int error = errno;
    // The runtime sets _doserrno beside errno when a system call failed, and only then.
    kept_error = _doserrno != 0 ? SystemError{static_cast<DWORD>(_doserrno), error} : SystemError{};
    // Put back in case reading `_doserrno` or storing the error changed it.
    errno = error;
    return false;
}

SystemError last_system_error() { return kept_error; }

std::wstring system_path(const std::string& path) {
    std::wstring wide = to_wide(path);
    if (device_prefix_length(path, PathStyle::windows) != 0) return wide;
    // Without a buffer the call returns the size needed, terminator included. The limit of 248 is
    // the one for directories, which leaves room for an 8.3 name; a result of 0, a failure, also
    // returns the path as it came.
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n < MAX_PATH - 12) return wide;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // The second call's length leaves out the terminator, which this cuts off.
    full.resize(n);
    // After `\\?\` Windows no longer resolves relative parts, hence the full path. A share needs
    // its own form: `\\server\share\f` becomes `\\?\UNC\server\share\f`.
    if (has_prefix(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

int adopt(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        return -1;
    }
    // On success the descriptor owns the handle, and closing it closes both; on failure the handle
    // is closed here, so the caller has nothing to release either way.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

bool set_attributes(HANDLE handle, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // zero times stay as they are
    // Zero attributes would mean no change, so an empty set is written as FILE_ATTRIBUTE_NORMAL.
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool attributes_of(HANDLE handle, DWORD& attributes) {
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
    attributes = basic.FileAttributes;
    return true;
}

bool delete_despite_read_only(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    auto remove = [&] {
        return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    };
    if (remove()) return true;
    DWORD error = ::GetLastError();
    DWORD attributes;
    if (error == ERROR_ACCESS_DENIED && attributes_of(handle, attributes) && (attributes & FILE_ATTRIBUTE_READONLY) &&
        set_attributes(handle, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (remove()) return true;
        // Saved before the attributes are put back, since that call may replace the last error.
        error = ::GetLastError();
        set_attributes(handle, attributes);
    }
    ::SetLastError(error);
    return false;
}
