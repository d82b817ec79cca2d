#include "os/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.size = st.st_size;
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.identity_known = true;
    info.regular = S_ISREG(st.st_mode);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    return info;
}
}  // namespace

bool file_info(int fd, FileInfo& info) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    info = info_of(st);
    return true;
}

EntryState probe_entry(const std::string& path, FileInfo* info) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = info_of(st);
    return EntryState::present;
}

EntryState probe_target(const std::string& path, FileInfo* info) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = info_of(st);
    return EntryState::present;
}

bool copy_owner(int fd, const FileInfo& like) {
    if (like.owner < 0) return true;
    const auto group = static_cast<gid_t>(like.group);
    if (::fchown(fd, static_cast<uid_t>(like.owner), group) == 0) return true;
    (void)::fchown(fd, static_cast<uid_t>(-1), group);
    return false;
}

bool copy_attributes(int, const FileInfo&) { return true; }
