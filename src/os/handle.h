#pragma once

// Open files: the owning handle, and reading and writing through it. Every function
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

FileHandle open_for_reading(const std::string& path);
// Opens without waiting for a writer (a FIFO) or a carrier (a device), so that the
// caller can look at what the path names before reading from it.
FileHandle open_to_inspect(const std::string& path);
// Creates a file that must not exist yet, readable and writable by its owner only.
FileHandle create_new_file(const std::string& path);
// The same, under a short hidden name that no one else uses, beside `destination`;
// the name it got in `path`. On Windows, where a name hides nothing, it has the hidden
// attribute.
FileHandle create_hidden_file(const std::string& destination, std::string& path);
// Takes the hidden attribute off such a file, about to take its destination's place.
bool unhide_file(int fd);

long read_some(int fd, void* data, size_t size);
// Writes until all is written or a call fails; returns the bytes written, fewer only
// with errno set (ENOSPC for a write that wrote nothing).
size_t write_all(int fd, const void* data, size_t size);
bool seek_to(int fd, int64_t offset);
// Cuts the file back to `size` bytes and goes on writing there.
bool truncate_and_seek(int fd, int64_t size);
// Gives back the room set aside past the file's end.
bool give_back_room(int fd);
int close_file(int fd);

bool set_permissions(int fd, unsigned mode);
bool sync_file(int fd);
// Makes the data written so far durable, and what finding it needs; for syncs along the
// way, before the file's own.
bool sync_data(int fd);
// Starts writing a range of the file out to storage without waiting for it; false
// where the platform or the file cannot take the hint.
bool hint_writeback(int fd, int64_t offset, int64_t size);
// Sets room aside for a file about to be written, past its end, so that writes need not
// find it piece by piece; false where nothing was set aside. Cutting the file back to
// its size gives back what was not used.
bool reserve_space(int fd, int64_t size);

// Copies the first `size` bytes of `from` into `to`, an empty file, from its start: by
// sharing the file system's extents where it can, else by the kernel's own copy, else
// through memory. False with errno set, EIO where `from` ends early.
bool copy_contents(int from, int to, int64_t size);

// Reads that name their offset and leave the descriptor's position to its owner, for
// walking one file on several threads at once.

// Reads up to `size` bytes at `offset`; returns the count, 0 at the end, -1 with errno.
long read_some_at(int fd, void* data, size_t size, int64_t offset);
// Reads until `size` bytes are in, the file ends or a read fails; returns the count and
// leaves errno at 0 when the file only ended.
size_t read_fully_at(int fd, void* data, size_t size, int64_t offset);
// Whether all `size` bytes at `offset` could be read.
inline bool read_at(int fd, void* data, size_t size, int64_t offset) {
    return read_fully_at(fd, data, size, offset) == size;
}
