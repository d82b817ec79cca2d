#include "os/handle.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/features.h"
#if MENDRITE_HAVE_FICLONE
#include <linux/fs.h>
#endif
#include "os/path.h"
#include "os/platform_io.h"

FileHandle open_for_reading(const std::string& path) { return FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

FileHandle create_new_file(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

FileHandle create_hidden_file(const std::string& destination, std::string& path) {
    path = beside(destination, ".mendrite-XXXXXX");
    // mkostemp overwrites the X's in place, so `path` then holds the real name; it creates the
    // file with mode 0600.
    return FileHandle(::mkostemp(path.data(), O_CLOEXEC));
}

bool unhide_file(int) { return true; }

FileHandle open_to_inspect(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

long read_some(int fd, void* data, size_t size) { return ::read(fd, data, size); }
long write_some(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
bool seek_to(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET) >= 0; }
// ftruncate does not move the position, and a write from beyond the new end would leave a hole.
bool truncate_and_seek(int fd, int64_t size) { return ::ftruncate(fd, size) == 0 && seek_to(fd, size); }
int close_file(int fd) { return ::close(fd); }

// The mask drops the file type bits that a stat mode carries: 0100644 becomes 0644.
bool set_permissions(int fd, unsigned mode) { return ::fchmod(fd, mode & 07777) == 0; }
bool sync_file(int fd) { return ::fsync(fd) == 0; }
bool sync_data(int fd) {
#if MENDRITE_HAVE_FDATASYNC
    return ::fdatasync(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

bool hint_writeback(int fd, int64_t offset, int64_t size) {
#if MENDRITE_HAVE_SYNC_FILE_RANGE
    return ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE) == 0;
#else
    (void)fd, (void)offset, (void)size;
    return false;
#endif
}

bool reserve_space(int fd, int64_t size) {
#if MENDRITE_HAVE_FALLOCATE
    // FALLOC_FL_KEEP_SIZE leaves the reported size alone, so readers see no zeros past the written
    // data.
    return size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0;
#else
    (void)fd, (void)size;
    return false;
#endif
}

long read_some_at(int fd, void* data, size_t size, int64_t offset) { return ::pread(fd, data, size, offset); }

bool copy_contents(int from, int to, int64_t size) {
#if MENDRITE_HAVE_FICLONE
    // Shared extents cost next to nothing; a file that grew since it was measured is cut
    // back to the bytes that were merged. Any failure leaves `to` empty for the copies below.
    if (::ioctl(to, FICLONE, from) == 0) {
        struct stat st;
        if (::fstat(to, &st) != 0) return false;
        if (st.st_size > size) return ::ftruncate(to, size) == 0;
        if (st.st_size == size) return true;
        errno = EIO;  // cut short meanwhile
        return false;
    }
#endif
    int64_t at = 0;
#if MENDRITE_HAVE_COPY_FILE_RANGE
    while (at < size) {
        off_t in = at;
        off_t out = at;
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(size - at), 0);
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No such call, none between these files or on this file system: the rest through
        // memory, which also tells a file that ended early from one that only stopped here.
        if (n == 0 || errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) break;
        return false;
    }
#endif
    return copy_through_memory(from, to, at, size);
}
