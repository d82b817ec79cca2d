/*
 * Finds out what a path or handle names and copies what can be copied. The probes, `file_info` and
 * `remove_if_names` all describe an open handle through `info_of`. The owner and ACL steps succeed
 * without touching the file, which leaves the attributes for `copy_attributes` to carry over.
 * Error codes are read before `CloseHandle`, which may replace them, and handed to `failed`.
 */
#include "os/identity.h"

#include <cstdint>

#include "os/identity_windows.h"
#include "os/windows_support.h"

namespace {
// Permission bits as the C runtime shows them: the read-only attribute is all there is.
unsigned mode_of(DWORD attributes) { return attributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666; }
}  // namespace

// Starts from an empty record, so no field of an earlier file survives. `links` is left unwritten
// for a pipe or device and on failure.
bool info_of(HANDLE handle, FileInfo& info, DWORD* links) {
    info = FileInfo{};
    BY_HANDLE_FILE_INFORMATION by_handle;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        info.mode = 0666;  // a pipe or a device: no size, no identity
        info.regular = false;
        return true;
    }
    if (!::GetFileInformationByHandle(handle, &by_handle)) return failed();
    // The high half is widened before the shift: high 1 and low 5 give 4294967301.
    info.size = static_cast<int64_t>((uint64_t{by_handle.nFileSizeHigh} << 32) | by_handle.nFileSizeLow);
    info.mode = mode_of(by_handle.dwFileAttributes);
    info.attributes = by_handle.dwFileAttributes & kKeptAttributes;
    info.device = by_handle.dwVolumeSerialNumber;
    info.inode = (uint64_t{by_handle.nFileIndexHigh} << 32) | by_handle.nFileIndexLow;
    info.identity_known = true;
    info.regular = !(by_handle.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (links) *links = by_handle.nNumberOfLinks;
    FILE_BASIC_INFO basic;
    // The times may be missing without failing the call; they then keep their defaults. They count
    // 100 ns ticks, not nanoseconds as on POSIX.
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        info.modified = basic.LastWriteTime.QuadPart;
        info.changed = basic.ChangeTime.QuadPart;
    }
    return true;
}

bool file_info(int fd, FileInfo& info) { return info_of(handle_of(fd), info); }

namespace {
EntryState probe(const std::string& path, FileInfo* info, DWORD flags) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a directory be opened; asking only for attributes
    // needs no right to read the data.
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

// The flag opens a link itself; without it, as below, the link's target is opened.
EntryState probe_entry(const std::string& path, FileInfo* info) { return probe(path, info, FILE_FLAG_OPEN_REPARSE_POINT); }
EntryState probe_target(const std::string& path, FileInfo* info) { return probe(path, info, 0); }

bool copy_owner(int, const FileInfo&) { return true; }

bool copy_attributes(int fd, const FileInfo& like) {
    if (!like.identity_known) return true;  // no file's: the new file keeps its own
    const HANDLE handle = handle_of(fd);
    DWORD attributes;
    if (!attributes_of(handle, attributes)) return failed();
    // Bits outside `kKeptAttributes` stay the new file's own.
    const DWORD wanted = (attributes & ~kKeptAttributes) | like.attributes;
    // Equal bits need no write.
    return wanted == attributes || set_attributes(handle, wanted) || failed();
}

unsigned granted_mode(int, unsigned mode) { return mode; }
bool copy_access(int, int, unsigned) { return true; }

// Removed through a handle of its own, so that the file checked is the file removed; a
// read-only one (a backup copy of a read-only file) has the attribute cleared for it.
bool remove_if_names(const std::string& path, const FileInfo& file) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed();
    FileInfo named;
    // Reported when the path names another file or the handle cannot be described.
    DWORD error = ERROR_FILE_EXISTS;
    bool removed = false;
    if (info_of(handle, named) && same_file(named, file)) {
        removed = delete_despite_read_only(handle);
        if (!removed) error = ::GetLastError();
    }
    ::CloseHandle(handle);
    return removed || failed(error);
}
