#include "os/folder.h"

#include <io.h>

#include "os/identity_windows.h"
#include "os/path.h"
#include "os/windows_support.h"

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

bool remove_entry(const std::string& path) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed();
    const bool removed = delete_despite_read_only(handle);
    const DWORD error = removed ? 0 : ::GetLastError();
    ::CloseHandle(handle);
    return removed || failed(error);
}

bool rename_entry(const std::string& from, const std::string& to) {
    return ::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_WRITE_THROUGH) || failed();
}

bool link_entry(const std::string& from, const std::string& to) {
#ifdef MENDRITE_VOLUME_WITHOUT_LINKS
    // The tests' build for a FAT or exFAT volume, which Wine cannot mount: no links there.
    (void)from, (void)to;
    return failed(ERROR_INVALID_FUNCTION);
#else
    return ::CreateHardLinkW(system_path(to).c_str(), system_path(from).c_str(), nullptr) || failed();
#endif
}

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

std::string stored_name(const std::string& path) {
    std::wstring full = system_path(path);
    // Windows drops trailing dots and spaces, unless \\?\ has it take the path as it stands.
    if (full.rfind(L"\\\\?\\", 0) != 0) {
        const DWORD n = ::GetFullPathNameW(full.c_str(), 0, nullptr, nullptr);
        if (n == 0) return {};
        std::wstring whole(n, L'\0');
        whole.resize(::GetFullPathNameW(full.c_str(), n, whole.data(), nullptr));
        full = std::move(whole);
    }
    const size_t separator = full.find_last_of(L"\\/");
    std::wstring name = separator == std::wstring::npos ? full : full.substr(separator + 1);
    if (name.empty()) return {};
    // The entry found names itself as it is stored: by its long name, in its own case.
    WIN32_FIND_DATAW found;
    if (name.find_first_of(L"*?") == std::wstring::npos) {
        HANDLE search = ::FindFirstFileExW(full.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            ::FindClose(search);
            name = found.cFileName;
        }
    }
    return from_wide(name);
}

// Replacing a file takes its deletion; a program that holds it without sharing that
// refuses it, and then refuses the removal of any link made to it too.
bool can_replace(const std::string& path) {
    HANDLE handle = ::CreateFileW(system_path(path).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed();
    ::CloseHandle(handle);
    return true;
}

// MOVEFILE_WRITE_THROUGH makes each rename durable; folders have no sync of their own.
bool sync_directory(const std::string&) { return true; }

unsigned creation_mask() {
    int mask = ::_umask(0);
    ::_umask(mask);
    return static_cast<unsigned>(mask) & 0777;
}

std::string temporary_path(const std::string& name) {
    // The folder as the system gives it, with its closing backslash.
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) return name;
    return from_wide(std::wstring_view(folder, n)) + name;
}

bool make_directory(const std::string& path) {
    return ::CreateDirectoryW(system_path(path).c_str(), nullptr) || failed();
}
bool remove_directory(const std::string& path) { return ::RemoveDirectoryW(system_path(path).c_str()) || failed(); }
bool is_directory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folder_names(const std::string& path, std::vector<std::string>& names) {
    const bool separated = !path.empty() && (path.back() == '\\' || path.back() == '/');
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(system_path(path + (separated ? "*" : "\\*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return failed();
    do {
        const std::wstring wide = found.cFileName;
        if (wide == L"." || wide == L"..") continue;
        const int length = static_cast<int>(wide.size());
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
        std::string name(static_cast<size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, name.data(), size, nullptr, nullptr);
        names.push_back(name);
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    return error == ERROR_NO_MORE_FILES || failed(error);
}
