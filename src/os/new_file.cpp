#include "os/new_file.h"

bool finish_new_file(FileHandle& data, const FileInfo& like) {
    const int fd = data.get();
    unsigned mode = like.mode & 07777;
    // A change of owner clears set-ID bits, so the mode comes after it; a file that
    // changes hands keeps none.
    if (!copy_owner(fd, like)) mode &= ~06000u;
    if (!copy_attributes(fd, like) || !set_permissions(fd, mode) || !sync_file(fd)) return false;
    return close_file(data.release()) == 0;
}
