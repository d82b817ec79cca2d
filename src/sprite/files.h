#pragma once

// The file operations of a run, one definition for each platform. Every function
// reports failure through errno, as the system call under it does.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sprite/stream.h"

struct FileInfo {
    int64_t size = 0;
    unsigned mode = 0;     // permission bits
    uint64_t device = 0;
    uint64_t inode = 0;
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

// Standard output carries the messages byte for byte, with no line-end translation.
void use_binary_stdout();

// For walking a file on several threads at once: reads that name their offset and leave
// the descriptor's position to its owner, and how many cores the run may use.

// Reads up to `size` bytes at `offset`; returns the count, 0 at the end, -1 with errno.
long read_some_at(int fd, void* data, size_t size, int64_t offset);
// Reads until `size` bytes are in, the file ends or a read fails; returns the count and
// leaves errno at 0 when the file only ended.
size_t read_fully_at(int fd, void* data, size_t size, int64_t offset);
// The cores this process may run on (its affinity), at least 1.
unsigned usable_cores();
