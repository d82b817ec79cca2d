#pragma once

// An output file that appears whole or not at all. It is written under a unique hidden
// name beside its destination (on Windows hidden by its attribute too, until it is
// finished), and only `commit()` puts it in the destination's place.
// The destructor never commits: a file dropped before `commit()` is removed, and so is
// one that a failure unwinds past. An interrupt removes it too.

#include <string>

#include "os/handle.h"
#include "os/identity.h"
#include "os/process.h"

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside `destination`; false with errno set.
    bool create(const std::string& destination);
    int fd() const { return data_.get(); }
    // Where the file is until it is committed.
    const std::string& temp_path() const { return temp_path_; }
    // Gives the file the owner, group and bits of `like`, syncs and closes it; false with
    // errno set. For a caller that reads the file back before it takes its place.
    bool finish(const FileInfo& like);
    // Finishes the file, unless that is done, and renames it over the destination;
    // false with errno set, the file then still removed when dropped.
    bool commit(const FileInfo& like);
    // Commits with permission bits `mode` and no sync: for files that a crash may lose
    // because the next run makes them again, where a sync each would cost most of a run.
    bool commit_unsynced(unsigned mode);

private:
    void abandon();
    bool put_in_place();

    std::string destination_;
    std::string temp_path_;
    FileHandle data_;
    bool finished_ = false;
    InterruptRemoval* interrupt_ = nullptr;  // its place on the list an interrupt removes
};
