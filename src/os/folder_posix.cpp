/*
 * Folder operations over POSIX calls, which report failure by their result and leave the cause in
 * errno. Renaming without replacing first asks the kernel to refuse, then falls back to a look
 * before the rename. Where a descriptor or folder stream is closed after use, errno is carried
 * across the close.
 */
#include "os/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os/features.h"

bool remove_entry(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool link_entry(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()) == 0; }
bool rename_entry(const std::string& from, const std::string& to) {
#if MENDRITE_HAVE_RENAMEAT2
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two can mean that the flag is not supported; any other error, EEXIST among them, is
    // final.
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A file system that cannot refuse to replace: only the look before the rename
    // guards the path.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    // Only ENOENT counts as a free path; after another error of the look, such as EACCES, nothing
    // is renamed.
    return errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}
bool replace_entry(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to sync through; the renames themselves have succeeded
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    errno = error;
    // Some file systems cannot sync a directory at all; that is no failure of ours.
    return result == 0 || error == EINVAL || error == EROFS;
}

unsigned creation_mask() {
    // umask tells the old mask only while setting a new one; a file that another thread creates
    // before it is put back would miss the mask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<unsigned>(mask) & 0777;
}

std::string stored_name(const std::string&) { return {}; }
bool can_replace(const std::string&) { return true; }

std::string temporary_path(const std::string& name) {
    const char* set = std::getenv("TMPDIR");
    std::string folder = set && *set ? set : "/tmp";
    // An empty TMPDIR counts as unset; "/var/tmp" and "/var/tmp/" both give "/var/tmp/" before the
    // name.
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

bool make_directory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }
bool remove_directory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }
bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool folder_names(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    errno = 0;  // readdir sets it only on a failure
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}
