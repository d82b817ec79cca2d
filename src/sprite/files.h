#pragma once

// The file operations of a run, one definition for each platform. Every function
// reports failure through errno, as the system call under it does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

struct FileInfo {
    int64_t size = 0;
    unsigned mode = 0;     // permission bits; on Windows 0444 for a read-only file, else 0666
    uint64_t device = 0;   // on Windows the volume serial number
    uint64_t inode = 0;    // on Windows the file index
    bool identity_known = false;  // device and inode name the file
    bool regular = true;          // a plain file, not a directory, link, FIFO or device
    int64_t owner = -1;           // user and group, where the platform has them
    int64_t group = -1;
};

// Whether two entries are one file: by identity where the platform gives one.
inline bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.identity_known && b.identity_known && a.device == b.device && a.inode == b.inode;
}

FileHandle open_for_reading(const std::string& path);
// Opens without waiting for a writer (a FIFO) or a carrier (a device), so that the
// caller can look at what the path names before reading from it.
FileHandle open_to_inspect(const std::string& path);
// Creates a file that must not exist yet, readable and writable by its owner only.
FileHandle create_new_file(const std::string& path);

bool file_info(int fd, FileInfo& info);

enum class EntryState { absent, present, unknown };
// Whether a directory entry stands at the path; a link counts as itself, not its target.
EntryState probe_entry(const std::string& path, FileInfo* info = nullptr);
// The same, following links to what they name.
EntryState probe_target(const std::string& path, FileInfo* info = nullptr);

bool remove_entry(const std::string& path);
// Gives the old file a second name; false where the file system has no such links.
bool link_entry(const std::string& from, const std::string& to);
// Moves a file to a path where nothing stands.
bool rename_entry(const std::string& from, const std::string& to);
// Renames, replacing whatever stands at `to` in one step.
bool replace_entry(const std::string& from, const std::string& to);
bool set_permissions(int fd, unsigned mode);
bool sync_file(int fd);
// Makes renames in a directory durable; true where the platform has no such step.
bool sync_directory(const std::string& dir);

// Starts writing a range of the file out to storage without waiting for it; false
// where the platform or the file cannot take the hint.
bool hint_writeback(int fd, int64_t offset, int64_t size);
// Sets room aside for a file about to be written, past its end, so that writes need not
// find it piece by piece; false where nothing was set aside. Cutting the file back to
// its size gives back what was not used.
bool reserve_space(int fd, int64_t size);

long read_some(int fd, void* data, size_t size);
// Writes until all is written or a call fails; returns the bytes written, fewer only
// with errno set (ENOSPC for a write that wrote nothing).
size_t write_all(int fd, const void* data, size_t size);
bool seek_to(int fd, int64_t offset);
// Cuts the file back to `size` bytes and goes on writing there.
bool cut_back(int fd, int64_t size);
int close_file(int fd);

// Descriptors 0, 1 and 2 that are closed get the null device, so that no file the run
// opens takes their place.
void open_standard_streams();

// A new file that is to take a destination's place. It is created afresh, locked
// against other runs until it stands in its place, written through `data`, and
// committed in one order: owner, mode, data synced and closed, then renamed.
struct ReplacementFile {
    std::string path;
    FileHandle data;  // closed, checked, once the file is finished
    FileHandle lock;  // holds the lock until the rename
    bool remove_unless_installed = false;  // else a failed run leaves it for the user
    bool installed = false;
    ReplacementFile* next_removable = nullptr;
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();
};

enum class CreateOutcome { created, busy, failed };
// Creates the file at `path`, removing a leftover there first; `busy` when another run
// holds the file at that path, `failed` with errno set. Runs that share the path take
// turns by its lock.
CreateOutcome create_replacement(ReplacementFile& file, const std::string& path);
// Creates a file of a name no one else uses in `destination`'s folder.
CreateOutcome create_replacement_beside(ReplacementFile& file, const std::string& destination);
// Gives the file the owner, group and permission bits of `like` (set-ID bits only when
// owner and group are kept), syncs and closes it; false with errno set.
bool finish_replacement(ReplacementFile& file, const FileInfo& like);
// Puts the finished file in `destination`'s place; false with errno set.
bool install_replacement(ReplacementFile& file, const std::string& destination);
// Removes the files of `create_replacement_beside` not yet in place: a fatal end does
// this, since it leaves no destructor to run.
void remove_abandoned_replacements();

// The permission bits a new file does not get here (the umask).
unsigned creation_mask();

// The program's own executable file, or `argv0` when the system does not say.
std::string own_executable_path(const char* argv0);

// Standard output and error carry the messages byte for byte, with no line-end
// translation, and a console shows the UTF-8 in them as text.
void set_up_console();

#ifdef _WIN32
// Paths are UTF-8 inside the program; the system takes them in UTF-16.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
#endif

// For walking a file on several threads at once: reads that name their offset and leave
// the descriptor's position to its owner, and how many cores the run may use.

// Reads up to `size` bytes at `offset`; returns the count, 0 at the end, -1 with errno.
long read_some_at(int fd, void* data, size_t size, int64_t offset);
// Reads until `size` bytes are in, the file ends or a read fails; returns the count and
// leaves errno at 0 when the file only ended.
size_t read_fully_at(int fd, void* data, size_t size, int64_t offset);
// Whether all `size` bytes at `offset` could be read.
inline bool read_at(int fd, void* data, size_t size, int64_t offset) {
    return read_fully_at(fd, data, size, offset) == size;
}
// The cores this process may run on (its affinity), at least 1.
unsigned usable_cores();
