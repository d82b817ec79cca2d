/*
 * Takes a patch from an empty temporary file to a finished one that is then installed or copied
 * out. Creating it comes first, since that attaches the stream the patch is written to; finishing
 * flushes that stream and must come before sending. Failures end the run through fatal, with errno
 * turned into text for the message.
 */
#include "diff/patch_file.h"

#include <cerrno>

#include "os/error.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/path.h"
#include "patch/writer.h"

void create_patch_file(PatchFile& patch, unsigned char* buffer) {
    if (!patch.file.create(patch.path)) fatal("Can't open %s: %s\n", patch.path.c_str(), error_text(errno).c_str());
    out_attach(patch.stream, patch.file.fd(), buffer, kStreamBufferSize);
}

void fail_patch_write(const PatchFile& patch) {
    fatal("Error while writing %s: %s. No patch was written.\n", patch.path.c_str(), error_text(errno).c_str());
}

void finish_patch_file(PatchFile& patch) {
    writing_patch(patch, [&] { put_end_mark(patch.stream); });
    // The flush comes first: bytes still in the stream's buffer would otherwise miss the file.
    if (!out_try_flush(patch.stream) || !patch.file.finish(patch.like)) fail_patch_write(patch);
}

void install_patch(PatchFile& patch) {
    if (!patch.file.commit(patch.like)) fail_patch_write(patch);
    // A rename is sure to last through a crash only once its folder is synced too.
    const std::string dir = directory_of(patch.path);
    if (!sync_directory(dir)) fatal("Error while writing %s: %s\n", dir.c_str(), error_text(errno).c_str());
}

void send_patch(const PatchFile& patch, int output) {
    const std::string& written = patch.file.temp_path();
    const FileHandle in = open_for_reading(written);
    if (!in) fatal("Can't open %s: %s\n", written.c_str(), error_text(errno).c_str());
    const auto buffer = allocate_buffer(kStreamBufferSize);
    for (;;) {
        const long n = read_some(in.get(), buffer.get(), kStreamBufferSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fatal("Error while reading %s: %s\n", written.c_str(), error_text(errno).c_str());
        if (n == 0) break;
        if (write_all(output, buffer.get(), static_cast<size_t>(n)) < static_cast<size_t>(n))
            fatal("Error while writing standard output: %s\n", error_text(errno).c_str());
    }
    // Closing can report a write error that the writes themselves did not.
    if (close_file(output) != 0) fatal("Error while writing standard output: %s\n", error_text(errno).c_str());
}
