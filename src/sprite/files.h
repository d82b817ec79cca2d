#pragma once

// The file operations of a run, one definition for each platform. Every function
// reports failure through errno, as the system call under it does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sprite/stream.h"

struct FileInfo {
    int64_t size = 0;
    unsigned mode = 0;     // permission bits; on Windows 0444 for a read-only file, else 0666
    uint64_t device = 0;   // on Windows the volume serial number
    uint64_t inode = 0;    // on Windows the file index
    bool identity_known = false;  // device and inode name the file
};

FileHandle open_for_reading(const std::string& path);
// Creates a file that must not exist yet, readable and writable by its owner only.
FileHandle create_new_file(const std::string& path);

bool file_info(int fd, FileInfo& info);

enum class EntryState { absent, present, unknown };
// Whether a directory entry stands at the path; a link counts as itself, not its target.
EntryState probe_entry(const std::string& path, FileInfo* info = nullptr);

bool remove_entry(const std::string& path);
// Moves a file to a path where nothing stands.
bool rename_entry(const std::string& from, const std::string& to);
// Moves a file over the file at `to` in one step, so that `to` always names a whole file.
bool replace_entry(const std::string& from, const std::string& to);
bool set_permissions(int fd, unsigned mode);
bool sync_file(int fd);
// Makes renames in a directory durable; true where the platform has no such step.
bool sync_directory(const std::string& dir);

// Starts writing a range of the file out to storage without waiting for it; false
// where the platform or the file cannot take the hint.
bool hint_writeback(int fd, int64_t offset, int64_t size);

long read_some(int fd, void* data, size_t size);
// Writes until all is written or a call fails; returns the bytes written, fewer only
// with errno set (ENOSPC for a write that wrote nothing).
size_t write_all(int fd, const void* data, size_t size);
bool read_at(int fd, void* data, size_t size, int64_t offset);
bool seek_to(int fd, int64_t offset);
int close_file(int fd);

// The program's own executable file, or `argv0` when the system does not say.
std::string own_executable_path(const char* argv0);

// Standard output and error carry the messages byte for byte, with no line-end
// translation, and a console shows the UTF-8 in them as text.
void set_up_console();

#ifdef _WIN32
// Paths are UTF-8 inside the program; the system takes them in UTF-16.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
#endif
