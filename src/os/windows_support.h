#pragma once

// What the Windows files of os/ share: the system's errors read as errno, paths in the
// form the wide API takes, and handles behind the C runtime's descriptors.

#include <io.h>
#include <windows.h>

#include <string>

// Sets errno to the C runtime's reading of the system error, and keeps the error for
// the message that reports it; always false.
bool failed(DWORD error = ::GetLastError());
// Sets errno to `error`, keeping the system error `code` behind it; always false.
bool failed_with(int error, DWORD code);
// Keeps the system error behind a failed call of the C runtime, which sets errno itself;
// the caller clears _doserrno before the call. Always false.
bool runtime_failed();

// The last system error that `failed` kept on this thread, with the errno it gave.
struct SystemError {
    DWORD code = 0;
    int error = 0;
};
SystemError last_system_error();

// The path as the wide API takes it. One that is long once made whole (a short name in
// a deep folder too) reaches the file system only in the \\?\ form, which Windows
// takes as it stands, so it is made whole and plain first.
std::wstring system_path(const std::string& path);

// A descriptor of the C runtime for the handle, which it then owns; -1 with errno set
// when the handle is invalid or no descriptor is free.
int adopt(HANDLE handle, int flags);
inline HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool set_attributes(HANDLE handle, DWORD attributes);
bool attributes_of(HANDLE handle, DWORD& attributes);

// Marks the file behind `handle` (opened for DELETE, FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES) for deletion, as POSIX lets the folder decide: a read-only file has
// the attribute cleared for it, and put back when it is refused all the same. False with
// the refusal's error as the last error.
bool delete_despite_read_only(HANDLE handle);

// What a new file takes over from the old one besides the read-only attribute.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
