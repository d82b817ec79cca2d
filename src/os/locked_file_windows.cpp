#include <fcntl.h>

#include "os/locked_file_platform.h"
#include "os/windows_support.h"

// The handle's share mode is the lock: no one else may write or remove the file while
// it is open, from its creation on.
LockOutcome lock_file(int) { return LockOutcome::locked; }

// A second handle of the same open file keeps its share mode once the first is closed.
FileHandle second_descriptor(int fd) {
    HANDLE copy;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle_of(fd), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return FileHandle();
    return FileHandle(adopt(copy, _O_RDONLY | _O_BINARY));
}

// A leftover is removed through a handle that shares nothing: a file that another run
// holds open cannot be opened so, and is left as it is.
LeftoverOutcome remove_leftover(const std::string& path, const FileInfo&) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return LeftoverOutcome::busy;
        if (error == ERROR_FILE_NOT_FOUND) return LeftoverOutcome::removed;
        failed(error);
        return LeftoverOutcome::failed;
    }
    // A read-only leftover goes as on POSIX.
    const bool removed = delete_despite_read_only(handle);
    const DWORD error = removed ? 0 : ::GetLastError();
    ::CloseHandle(handle);
    if (removed) return LeftoverOutcome::removed;
    failed(error);
    return LeftoverOutcome::failed;
}
