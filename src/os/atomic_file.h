#pragma once

// An output file that appears whole or not at all. It is written under a unique hidden
// name beside its destination, and only `commit()` puts it in the destination's place.
// The destructor never commits: a file dropped before `commit()` is removed, and so is
// every such file still open when `remove_uncommitted_files` runs.

#include <string>

#include "os/handle.h"
#include "os/identity.h"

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

private:
    friend void remove_uncommitted_files();
    void abandon();

    std::string destination_;
    std::string temp_path_;
    FileHandle data_;
    bool finished_ = false;
    AtomicFile* next_open_ = nullptr;  // the list of files to remove if the run ends first
};

// Removes every file created and not yet committed: a fatal end does this, since it
// leaves no destructor to run.
void remove_uncommitted_files();
