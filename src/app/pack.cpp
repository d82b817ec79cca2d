#include "app/pack.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/program.h"
#include "apply/paths.h"
#include "os/atomic_file.h"
#include "os/failure.h"
#include "os/error.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/identity.h"
#include "os/path.h"
#include "os/process.h"
#include "os/terminal.h"
#include "patch/self_contained.h"
#include "patch/spt.h"
#include "patch/writer.h"

namespace {

struct PackRequest {
    std::optional<std::string> executable;
    std::optional<std::string> output;
    bool force = false;
    int standard_output = -1;  // with -o -, where the executable goes
};

const char kUsage[] = "usage: mendrite-pack [-f] [-e EXECUTABLE] [-o OUTPUT] PATCH.spt\n";

const char kHelp[] =
    "Makes a self-contained patch: a copy of mendrite that applies PATCH.spt itself.\n"
    "  -e EXECUTABLE  the mendrite to copy (default: the one beside this program)\n"
    "  -f             replace OUTPUT if it exists\n"
    "  -o OUTPUT      the file to write (default: PATCH without .spt, with .exe for a\n"
    "                 Windows executable); - writes it to standard output, and the\n"
    "                 listing to standard error\n"
    "  -h, --help     show this help\n"
    "  --version      show the program's version\n";

// Reads a file whole, with what it is (links followed) in `info` when asked.
std::vector<unsigned char> read_file_bytes(const std::string& path, int64_t limit = -1, FileInfo* info = nullptr) {
    FileHandle file = open_for_reading(path);
    if (!file) fatal("Can't open %s: %s\n", path.c_str(), error_text(errno).c_str());
    if (info && !file_info(file.get(), *info)) fatal("Can't open %s: %s\n", path.c_str(), error_text(errno).c_str());
    std::vector<unsigned char> data;
    unsigned char chunk[1 << 16];
    for (;;) {
        long n = read_some(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fatal("Error while reading %s: %s\n", path.c_str(), error_text(errno).c_str());
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
        if (limit >= 0 && static_cast<int64_t>(data.size()) >= limit) break;
    }
    if (limit >= 0 && static_cast<int64_t>(data.size()) > limit) data.resize(static_cast<size_t>(limit));
    return data;
}

void write_whole(int fd, const unsigned char* data, size_t size, const std::string& path) {
    if (write_all(fd, data, size) < size) fatal("Error while writing %s: %s\n", path.c_str(), error_text(errno).c_str());
}

bool is_windows_executable(const std::vector<unsigned char>& image) {
    return image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
}

// The marker goes into an executable header; any other file would have bytes of its
// own overwritten.
bool is_executable(const std::vector<unsigned char>& image) {
    return image.size() >= 32 &&
           (is_windows_executable(image) || std::memcmp(image.data(), kElfMagic, sizeof kElfMagic) == 0);
}

std::string default_output(const std::string& patch, bool windows) {
    std::string_view name = patch;
    if (name.size() <= 4 || strcasecmp(patch.c_str() + patch.size() - 4, ".spt") != 0)
        fatal("Name the output with -o: %s does not end in .spt\n", patch.c_str());
    return std::string(name.substr(0, name.size() - 4)) + (windows ? ".exe" : "");
}

// An earlier output is replaced only when asked to, as mendrite-diff replaces a patch,
// and never when it is one of the inputs.
void check_output_place(const std::string& output, const std::string& patch, const FileInfo& patch_info,
                        const std::string& executable, const FileInfo& exe_info, bool force) {
    const EntryState output_state = probe_entry(output);
    if (output_state == EntryState::unknown) fatal("Can't check %s: %s\n", output.c_str(), error_text(errno).c_str());
    if (output_state == EntryState::present && !force) fatal("%s exists: give -f to replace it\n", output.c_str());
    FileInfo output_info;
    const bool output_exists = probe_target(output, &output_info) == EntryState::present;
    if (output == patch || output == executable ||
        (output_exists && (same_file(output_info, patch_info) || same_file(output_info, exe_info))))
        fatal("Refusing to overwrite %s\n", output.c_str());
}

void pack(PackRequest& request, const std::string& patch, const char* argv0) {
    std::optional<std::string>& executable = request.executable;
    std::optional<std::string>& output = request.output;
    const bool force = request.force;
    const bool to_standard_output = request.standard_output >= 0;
    if (output && !to_standard_output) refuse_device_or_stream(*output);
    if (!executable) {
        // The mendrite installed beside this program.
        executable = beside(own_executable_name(argv0), kNativePaths == PathStyle::windows ? "mendrite.exe" : "mendrite");
    }

    // The patch is read twice, by the reader and for the copy, so it must be a file.
    FileInfo patch_info;
    if (probe_target(patch, &patch_info) == EntryState::present && !patch_info.regular)
        fatal("Can't pack %s: not a regular file\n", patch.c_str());
    FileInfo exe_info;
    std::vector<unsigned char> image = read_file_bytes(*executable, -1, &exe_info);
    if (!is_executable(image)) fatal("%s is not an executable\n", executable->c_str());
    if (!carries_mendrite_mark(image.data(), image.size()))
        fatal("%s is not a mendrite executable\n", executable->c_str());
    if (detect_self_contained(*executable)) fatal("%s already carries a patch\n", executable->c_str());
    if (!output) {
        output = default_output(patch, is_windows_executable(image));
        refuse_device_or_stream(*output);
    }
    if (!to_standard_output) check_output_place(*output, patch, patch_info, *executable, exe_info, force);

    // The patch is walked as the tool walks it, so an invalid one is refused with the
    // reader's own message; its listing shows what goes into the executable.
    const int64_t body_size = list_patch(patch, 0);
    flush_output();  // a listing the user cannot see ends the run before anything is written

    const MarkerStart start = marker_start_for(static_cast<int64_t>(image.size()));
    place_marker(image.data(), start);
    image.resize(static_cast<size_t>(marker_start(start.a, start.b)), 0);
    std::vector<unsigned char> body = read_file_bytes(patch, body_size);
    if (static_cast<int64_t>(body.size()) != body_size)
        fatal("Can't pack %s: it changed while it was read\n", patch.c_str());
    body.insert(body.end(), std::begin(kEndMark), std::end(kEndMark));

    if (to_standard_output) {
        write_whole(request.standard_output, image.data(), image.size(), "standard output");
        write_whole(request.standard_output, body.data(), body.size(), "standard output");
        if (close_file(request.standard_output) != 0)
            fatal("Error while writing standard output: %s\n", error_text(errno).c_str());
        std::printf("Wrote standard output: the patch starts at offset %lld\n",
                    static_cast<long long>(marker_start(start.a, start.b)));
        return;
    }
    // Written beside the output and renamed over it once complete, so that a failure
    // leaves an earlier output as it was.
    AtomicFile out;
    if (!out.create(*output)) fatal("Can't open %s: %s\n", output->c_str(), error_text(errno).c_str());
    write_whole(out.fd(), image.data(), image.size(), *output);
    write_whole(out.fd(), body.data(), body.size(), *output);
    // The executable's own bits, as a new file of the user's gets them: no set-ID bits.
    FileInfo like;
    like.mode = exe_info.mode & 0777 & ~creation_mask();
    if (!out.commit(like))
        fatal("Error while writing %s: %s\n", output->c_str(), error_text(errno).c_str());
    const std::string dir = directory_of(*output);
    if (!sync_directory(dir)) fatal("Error while writing %s: %s\n", dir.c_str(), error_text(errno).c_str());
    std::printf("Wrote %s: the patch starts at offset %lld\n", output->c_str(),
                static_cast<long long>(marker_start(start.a, start.b)));
}

}  // namespace

int run_pack(int argc, char** argv) {
    static const Program kPack{"mendrite-pack", "e:fo:h", kUsage, kHelp};
    PackRequest request;
    ProgramParts parts;
    parts.take_option = [&](int option, const char* argument) -> std::optional<int> {
        switch (option) {
        case 'e': request.executable = argument; break;
        case 'f': request.force = true; break;
        case 'o': request.output = argument; break;
        }
        return std::nullopt;
    };
    parts.run = [&](int first) {
        if (request.output && *request.output == "-") request.standard_output = claim_standard_output();
        if (argc - first != 1) return kUsageError;
        pack(request, argv[first], argv[0]);
        return 0;
    };
    return run_program(kPack, parts, argc, argv);
}
