#include "os/handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "os/features.h"
#include "os/path.h"
#include "os/platform_io.h"

FileHandle open_for_reading(const std::string& path) { return FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

FileHandle create_new_file(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

FileHandle create_hidden_file(const std::string& destination, std::string& path) {
    path = beside(destination, ".mendrite-XXXXXX");
    return FileHandle(::mkostemp(path.data(), O_CLOEXEC));
}

bool unhide_file(int) { return true; }

FileHandle open_to_inspect(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

long read_some(int fd, void* data, size_t size) { return ::read(fd, data, size); }
long write_some(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
bool seek_to(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET) >= 0; }
bool truncate_and_seek(int fd, int64_t size) { return ::ftruncate(fd, size) == 0 && seek_to(fd, size); }
int close_file(int fd) { return ::close(fd); }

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
    return size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0;
#else
    (void)fd, (void)size;
    return false;
#endif
}

long read_some_at(int fd, void* data, size_t size, int64_t offset) { return ::pread(fd, data, size, offset); }
