#include "os/identity.h"

#include "os/windows_support.h"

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

bool copy_owner(int, const FileInfo&) { return true; }

bool copy_attributes(int fd, const FileInfo& like) {
    if (!like.identity_known) return true;  // no file's: the new file keeps its own
    const HANDLE handle = handle_of(fd);
    DWORD attributes;
    if (!attributes_of(handle, attributes)) return failed();
    const DWORD wanted = (attributes & ~kKeptAttributes) | like.attributes;
    return wanted == attributes || set_attributes(handle, wanted) || failed();
}
