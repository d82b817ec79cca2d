#pragma once

// What a file is: its size, bits and owner, and the identity by which two names are
// found to be one file. Failures set errno.

#include <cstdint>
#include <string>

struct FileInfo {
    int64_t size = 0;
    unsigned mode = 0;     // permission bits; on Windows 0444 for a read-only file, else 0666
    uint64_t device = 0;   // on Windows the volume serial number
    uint64_t inode = 0;    // on Windows the file index
    bool identity_known = false;  // device and inode name the file
    bool regular = true;          // a plain file, not a directory, link, FIFO or device
    int64_t owner = -1;           // user and group, where the platform has them
    int64_t group = -1;
    unsigned attributes = 0;      // on Windows the hidden, system, archive and not-indexed bits
    // The last change of the contents and of the file itself, in nanoseconds (on Windows
    // in the units the system keeps): a file rewritten in place keeps its identity, not these.
    int64_t modified = 0;
    int64_t changed = 0;
};

// Whether a file looks as it did at an earlier look: a rewrite in place changes these.
inline bool same_stamps(const FileInfo& a, const FileInfo& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// Whether two entries are one file: by identity where the platform gives one.
inline bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.identity_known && b.identity_known && a.device == b.device && a.inode == b.inode;
}

bool file_info(int fd, FileInfo& info);

enum class EntryState { absent, present, unknown };
// Whether a directory entry stands at the path; a link counts as itself, not its target.
EntryState probe_entry(const std::string& path, FileInfo* info = nullptr);
// The same, following links to what they name.
EntryState probe_target(const std::string& path, FileInfo* info = nullptr);

// Removes the entry at `path` only while it names `file`: false with errno set when it
// names another file now, or none.
bool remove_if_names(const std::string& path, const FileInfo& file);

// Whether the path still names the open file: another program may have put another there.
inline bool still_names(const std::string& path, int fd) {
    FileInfo held;
    FileInfo named;
    if (!file_info(fd, held) || probe_entry(path, &named) != EntryState::present) return false;
    return !held.identity_known || same_file(held, named);
}

// The permission bits a file that gets no ACL may have in place of `mode`, the bits of
// the open file `from`: where its ACL names more than owner, group and others, the group
// bits it shows are the ACL's mask, and only its owning group's own entry may be given.
unsigned granted_mode(int from, unsigned mode);
// Gives the open file `to` the access ACL and extended attributes of `from`, where the
// system and the file system have them, as `cp -a` does; where `from` has no ACL beyond
// its bits, or its ACL cannot be set, `to` has the bits `without_acl` alone, whatever a
// folder's default ACL gave it. False with errno set where `to` keeps entries of its own.
bool copy_access(int from, int to, unsigned without_acl);

// Gives the open file the owner and group of `like` where the system allows, else the
// group alone; true when both are kept, and where the platform has no owners.
bool copy_owner(int fd, const FileInfo& like);
// Gives the open file the attributes of `like`, a file's, that its permission bits do
// not carry, where the platform has such; false with errno set.
bool copy_attributes(int fd, const FileInfo& like);
