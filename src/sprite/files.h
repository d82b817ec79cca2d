#pragma once

// The file operations of a run, one definition for each platform. Every function
// reports failure through errno, as the system call under it does.

#include <cstddef>
#include <cstdint>
#include <string>

// Owns one descriptor; closing it unchecked is for error paths only.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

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
