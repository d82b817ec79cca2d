#pragma once

// The patch that mendrite-diff writes: beside the output, put in its place only when
// complete; a failure removes it.

#include <string>

#include "os/atomic_file.h"
#include "os/failure.h"
#include "os/identity.h"
#include "sprite/stream.h"

struct PatchFile {
    std::string path;
    FileInfo like;  // the owner and bits it gets
    AtomicFile file;
    OutStream stream;
};

void create_patch_file(PatchFile& patch, unsigned char* buffer);
[[noreturn]] void fail_patch_write(const PatchFile& patch);

// Runs `write`, which puts bytes to the patch's stream; a failure in it names the patch.
template <typename Write>
void writing_patch(const PatchFile& patch, Write&& write) {
    noting_failure(write, [&] { return "\nThe error is in writing " + patch.path + ". No patch was written.\n"; });
}

// The end mark, then everything to stable storage, before the file can take the
// output's place.
void finish_patch_file(PatchFile& patch);
void install_patch(PatchFile& patch);

// Copies the finished patch, read back from where it was written, to the descriptor
// `output`, standard output, and closes that.
void send_patch(const PatchFile& patch, int output);
