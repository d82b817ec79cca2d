#include "os/new_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "os/folder.h"
#include "os/process.h"

namespace {
// A file system that keeps no owners or modes (FAT, some FUSE ones) refuses to set them;
// the new file may stay as it was made only where it then grants nobody more than `mode`.
bool grants_no_more(int fd, unsigned mode) {
    const int error = errno;
    FileInfo now;
    const bool kept = (error == ENOSYS || error == EOPNOTSUPP || error == EPERM) && file_info(fd, now) &&
                      (now.mode & 07777 & ~mode) == 0;
    errno = error;
    return kept;
}

// A change of owner clears set-ID bits, so the mode comes after it; a file that changes
// hands keeps none.
bool settle(int fd, const FileInfo& like, int like_fd) {
    unsigned mode = granted_mode(like_fd, like.mode & 07777);
    if (!copy_owner(fd, like)) mode &= ~06000u;
    if (!copy_attributes(fd, like)) return false;
    if (!set_permissions(fd, mode) && !grants_no_more(fd, mode)) return false;
    return copy_access(like_fd, fd, mode) && sync_file(fd);
}

// Whether two descriptors are open on one file.
bool is_open_as(int fd, int other) {
    FileInfo a;
    FileInfo b;
    return file_info(fd, a) && file_info(other, b) && (!a.identity_known || !b.identity_known || same_file(a, b));
}

// Whether `back` holds exactly the first `size` bytes of `from`, as the file system gives
// them back; EIO where it does not.
bool reads_back(int back, int from, int64_t size) {
    FileInfo info;
    if (!file_info(back, info)) return false;
    std::vector<unsigned char> ours(1 << 18);
    std::vector<unsigned char> theirs(ours.size());
    bool same = info.size == size;
    for (int64_t at = 0; same && at < size;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(ours.size()), size - at));
        const size_t got = read_fully_at(back, ours.data(), want, at);
        if (got < want && errno != 0) return false;
        same = got == want && read_at(from, theirs.data(), want, at) && std::memcmp(ours.data(), theirs.data(), want) == 0;
        at += static_cast<int64_t>(want);
    }
    if (!same) errno = EIO;
    return same;
}
}  // namespace

bool finish_new_file(FileHandle& data, const FileInfo& like, int like_fd) {
    if (!settle(data.get(), like, like_fd)) return false;
    // release() gives the descriptor up, so the handle does not close it a second time.
    return close_file(data.release()) == 0;
}

CopyOutcome copy_into_place(int from, int64_t size, const FileInfo& like, const std::string& destination,
                            FileInfo& copy) {
    std::string path;
    FileHandle out;
    InterruptRemoval* interrupt = nullptr;  // an interrupt removes the copy until it is in place
    {
        InterruptHold hold;
        out = create_hidden_file(destination, path);
        if (!out) return CopyOutcome::failed;
        interrupt = remove_if_interrupted(path);
    }
    FileHandle back;
    bool placed = false;
    auto fail = [&](CopyOutcome outcome) {
        const int error = errno;
        out = FileHandle();
        back = FileHandle();
        if (placed) {
            remove_if_names(destination, copy);
        } else {
            remove_entry(path);
        }
        keep_if_interrupted(interrupt);
        interrupt = nullptr;
        errno = error;
        return outcome;
    };
    if (!copy_contents(from, out.get(), size)) return fail(CopyOutcome::failed);
    // Held for the read-back in case the mode the copy gets lets no one open it then.
    back = open_to_inspect(path);
    if (!back || !is_open_as(back.get(), out.get())) return fail(CopyOutcome::failed);
    if (!settle(out.get(), like, from) || !file_info(out.get(), copy)) return fail(CopyOutcome::failed);
    if (close_file(out.release()) != 0) return fail(CopyOutcome::failed);
    {
        InterruptHold hold;
        if (!rename_entry(path, destination)) return fail(errno == EEXIST ? CopyOutcome::exists : CopyOutcome::failed);
        keep_if_interrupted(interrupt);
        interrupt = nullptr;
    }
    placed = true;
    // Read back where it stands, before the old file goes: a file system may lose what it
    // was given without a word. Through a descriptor opened once every other one of the
    // copy is closed: fusefat gives zeros to one that was open while another closed. Under
    // Wine a handle whose file was renamed shows no volume: the copy is known by what it
    // was before.
    if (FileHandle fresh = open_to_inspect(destination)) {
        FileInfo info;
        if (!file_info(fresh.get(), info) || (info.identity_known && copy.identity_known && !same_file(info, copy))) {
            errno = EIO;
            return fail(CopyOutcome::failed);
        }
        back = std::move(fresh);
    }
    if (!reads_back(back.get(), from, size)) return fail(CopyOutcome::failed);
    return CopyOutcome::copied;
}
