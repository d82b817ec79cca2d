/*
 * Describes files by descriptor or path and passes access rights and ownership from one open file
 * to another. Every lookup goes through `info_of`, so records can be compared, as
 * `remove_if_names` does before it unlinks. `granted_mode` works out the bits to use without the
 * ACL, and `copy_access` falls back on the bits it is given when the ACL does not carry over.
 */
#include "os/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/features.h"

#if MENDRITE_HAVE_ACL
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#endif

namespace {
FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.size = st.st_size;
    // Keeps permission, set-ID and sticky bits and drops the type: 0100644 becomes 0644.
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.identity_known = true;
    info.regular = S_ISREG(st.st_mode);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    // Nanoseconds since the epoch, so 2 s and 5 ns give 2000000005.
    info.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    info.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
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
    // A dangling link is present here, as lstat does not follow it. Only ENOENT counts as absence;
    // EACCES, say, leaves it unknown.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = info_of(st);
    return EntryState::present;
}

EntryState probe_target(const std::string& path, FileInfo* info) {
    struct stat st;
    // Follows links, so a dangling one is absent.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryState::absent : EntryState::unknown;
    if (info) *info = info_of(st);
    return EntryState::present;
}

bool remove_if_names(const std::string& path, const FileInfo& file) {
    FileInfo named;
    if (probe_entry(path, &named) != EntryState::present) return false;
    if (!same_file(named, file)) {
        errno = ESTALE;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

unsigned granted_mode(int from, unsigned mode) {
#if MENDRITE_HAVE_ACL
    // With an extended ACL the group bits of the mode are its mask, not what the owning group
    // gets.
    if (from < 0 || ::acl_extended_fd(from) != 1) return mode;
    acl_t acl = ::acl_get_fd(from);
    if (!acl) return mode & ~070u;
    unsigned group = 0;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP_OBJ || ::acl_get_permset(entry, &permissions) != 0)
            continue;
        group = (::acl_get_perm(permissions, ACL_READ) == 1 ? 4u : 0u) |
                (::acl_get_perm(permissions, ACL_WRITE) == 1 ? 2u : 0u) |
                (::acl_get_perm(permissions, ACL_EXECUTE) == 1 ? 1u : 0u);
    }
    ::acl_free(acl);
    // Mode 0670 with an owning group entry of r-- gives 0600 | 040, which is 0640.
    return (mode & ~070u) | (mode & (group << 3));
#else
    (void)from;
    return mode;
#endif
}

bool copy_access(int from, int to, unsigned without_acl) {
#if MENDRITE_HAVE_ACL
    if (from < 0) return true;
    // Either may fail where the file system keeps neither.
    (void)::attr_copy_fd(nullptr, from, nullptr, to, nullptr, nullptr);
    const bool extended = ::acl_extended_fd(from) == 1;
    // A zero return is not enough: the target itself must show an extended ACL, or the steps below
    // settle its bits.
    if (extended && ::perm_copy_fd(nullptr, from, nullptr, to, nullptr) == 0 && ::acl_extended_fd(to) == 1) return true;
    // The entries a folder's default ACL gave the file at its creation go, as `cp -p`
    // takes them away: the minimal ACL of its bits.
    const bool inherited = ::acl_extended_fd(to) == 1;
    if (inherited) {
        acl_t minimal = ::acl_from_mode(static_cast<mode_t>(without_acl & 0777));
        const bool set = minimal && ::acl_set_fd(to, minimal) == 0;
        const int error = errno;
        if (minimal) ::acl_free(minimal);
        errno = error;
        if (!set) return false;
    }
    // The ACL's own fallback and the minimal ACL set the group's bits: those that grant
    // no more are put back, set-ID bits with them.
    if (extended || inherited) (void)::fchmod(to, without_acl & 07777);
    return true;
#else
    (void)from, (void)to, (void)without_acl;
    return true;
#endif
}

// An unprivileged process often may not give a file away but may set a group it belongs to, so the
// group is tried alone. The answer is still false, on which `settle` drops the set-ID bits.
bool copy_owner(int fd, const FileInfo& like) {
    if (like.owner < 0) return true;
    const auto group = static_cast<gid_t>(like.group);
    if (::fchown(fd, static_cast<uid_t>(like.owner), group) == 0) return true;
    (void)::fchown(fd, static_cast<uid_t>(-1), group);
    return false;
}

bool copy_attributes(int, const FileInfo&) { return true; }
