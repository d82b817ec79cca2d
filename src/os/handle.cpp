/*
 * Closes owned descriptors and builds loops that finish partial reads and writes out of the
 * platform's single calls. The count returned tells how far a loop got. The copy alternates both
 * loops chunk by chunk and ends at the first shortfall.
 */
#include "os/handle.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "os/identity.h"
#include "os/platform_io.h"

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Assigning a handle to itself must not close its descriptor.
    if (this != &other) {
        if (fd_ >= 0) close_file(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) close_file(fd_);
}

int FileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool give_back_room(int fd) {
    FileInfo info;
    return file_info(fd, info) && truncate_and_seek(fd, info.size);
}

size_t write_all(int fd, const void* data, size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        long n = write_some(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t read_fully_at(int fd, void* data, size_t size, int64_t offset) {
    auto bytes = static_cast<unsigned char*>(data);
    size_t done = 0;
    // Reaching the end sets no errno, so a value left from before would pass for a failed read.
    errno = 0;
    while (done < size) {
        long n = read_some_at(fd, bytes + done, size - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool copy_through_memory(int from, int to, int64_t at, int64_t size) {
    if (at >= size) return true;
    // Reads name their offset, but writes go to the descriptor's position, so only `to` is moved.
    if (!seek_to(to, at)) return false;
    std::vector<unsigned char> chunk(1 << 18);
    while (at < size) {
        // The last chunk is what remains: 600000 bytes go as 262144, 262144 and 75712.
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), size - at));
        const size_t got = read_fully_at(from, chunk.data(), want, at);
        if (got < want) {
            if (errno == 0) errno = EIO;  // cut short meanwhile
            return false;
        }
        if (write_all(to, chunk.data(), got) < got) return false;
        at += static_cast<int64_t>(got);
    }
    return true;
}
