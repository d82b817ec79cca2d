#include "os/new_file.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "os/folder.h"
#include "os/process.h"

namespace {
// A change of owner clears set-ID bits, so the mode comes after it; a file that changes
// hands keeps none.
bool settle(int fd, const FileInfo& like, int like_fd) {
    unsigned mode = granted_mode(like_fd, like.mode & 07777);
    if (!copy_owner(fd, like)) mode &= ~06000u;
    if (!copy_attributes(fd, like) || !set_permissions(fd, mode)) return false;
    copy_access(like_fd, fd, mode);
    return sync_file(fd);
}
}  // namespace

bool finish_new_file(FileHandle& data, const FileInfo& like, int like_fd) {
    if (!settle(data.get(), like, like_fd)) return false;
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
    auto fail = [&](CopyOutcome outcome) {
        const int error = errno;
        out = FileHandle();
        remove_entry(path);
        keep_if_interrupted(interrupt);
        errno = error;
        return outcome;
    };
    std::vector<unsigned char> chunk(1 << 16);
    for (int64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), size - at));
        const size_t got = read_fully_at(from, chunk.data(), want, at);
        if (got < want) {
            if (errno == 0) errno = EIO;  // cut short meanwhile
            return fail(CopyOutcome::failed);
        }
        if (write_all(out.get(), chunk.data(), got) < got) return fail(CopyOutcome::failed);
        at += static_cast<int64_t>(got);
    }
    if (!settle(out.get(), like, from) || !file_info(out.get(), copy)) return fail(CopyOutcome::failed);
    if (close_file(out.release()) != 0) return fail(CopyOutcome::failed);
    {
        InterruptHold hold;
        if (!rename_entry(path, destination)) return fail(errno == EEXIST ? CopyOutcome::exists : CopyOutcome::failed);
        keep_if_interrupted(interrupt);
    }
    return CopyOutcome::copied;
}
