#include "app/pack.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/self_contained.h"
#include "app/settings.h"
#include "apply/paths.h"
#include "patch/spt.h"
#include "sprite/files.h"

namespace {

[[noreturn]] void pack_usage() {
    std::fputs("usage: mendrite-pack [-e EXECUTABLE] [-o OUTPUT] PATCH.spt\n", stdout);
    std::fflush(stdout);
    std::exit(2);
}

std::vector<unsigned char> read_whole(const std::string& path, int64_t limit = -1) {
    FileHandle file = open_for_reading(path);
    if (!file) fatal("Can't open %s: %s\n", path.c_str(), std::strerror(errno));
    std::vector<unsigned char> data;
    unsigned char chunk[1 << 16];
    for (;;) {
        long n = read_some(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fatal("Error while reading %s: %s\n", path.c_str(), std::strerror(errno));
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
        if (limit >= 0 && static_cast<int64_t>(data.size()) >= limit) break;
    }
    if (limit >= 0 && static_cast<int64_t>(data.size()) > limit) data.resize(static_cast<size_t>(limit));
    return data;
}

void write_whole(int fd, const unsigned char* data, size_t size, const std::string& path) {
    if (write_all(fd, data, size) < size) fatal("Error while writing %s: %s\n", path.c_str(), std::strerror(errno));
}

bool is_windows_executable(const std::vector<unsigned char>& image) {
    return image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
}

std::string default_output(const std::string& patch, bool windows) {
    std::string_view name = patch;
    if (name.size() <= 4 || strcasecmp(patch.c_str() + patch.size() - 4, ".spt") != 0) {
        std::printf("Name the output with -o: %s does not end in .spt\n", patch.c_str());
        std::exit(2);
    }
    return std::string(name.substr(0, name.size() - 4)) + (windows ? ".exe" : "");
}

}  // namespace

int run_pack(int argc, char** argv) {
    set_up_console();
    std::optional<std::string> executable;
    std::optional<std::string> output;
    static const struct option kNoLongOptions[] = {{nullptr, 0, nullptr, 0}};
    opterr = 1;
    for (int option; (option = ::getopt_long(argc, argv, "e:o:h", kNoLongOptions, nullptr)) != -1;) {
        switch (option) {
        case 'e': executable = optarg; break;
        case 'o': output = optarg; break;
        default: pack_usage();
        }
    }
    if (argc - optind != 1) pack_usage();
    const std::string patch = argv[optind];
    if (!executable) {
        // The mendrite installed beside this program.
        executable = beside(own_executable_path(argv[0]), kNativePaths == PathStyle::windows ? "mendrite.exe" : "mendrite");
    }

    std::vector<unsigned char> image = read_whole(*executable);
    if (image.size() < 32) fatal("%s is not an executable\n", executable->c_str());
    detect_self_contained(*executable);
    if (settings.self_contained) fatal("%s already carries a patch\n", executable->c_str());
    if (!output) output = default_output(patch, is_windows_executable(image));
    if (*output == patch || *output == *executable) fatal("Refusing to overwrite %s\n", output->c_str());

    // The patch is walked as the tool walks it, so an invalid one is refused with the
    // reader's own message; its listing shows what goes into the executable.
    settings.list_only = true;
    settings.patch_path = patch;
    settings.next_arg = argc;
    process_patch_file(argc, argv);
    const int64_t body_size = settings.section_offset;

    const MarkerStart start = marker_start_for(static_cast<int64_t>(image.size()));
    place_marker(image.data(), start);
    image.resize(static_cast<size_t>(marker_start(start.a, start.b)), 0);
    std::vector<unsigned char> body = read_whole(patch, body_size);
    body.insert(body.end(), 4, 0);  // the end mark

    FileInfo exe_info;
    if (probe_entry(*executable, &exe_info) != EntryState::present)
        fatal("Can't open %s: %s\n", executable->c_str(), std::strerror(errno));
    remove_entry(*output);  // a new file, never one written through a link
    FileHandle out = create_new_file(*output);
    if (!out) fatal("Can't open %s: %s\n", output->c_str(), std::strerror(errno));
    write_whole(out.get(), image.data(), image.size(), *output);
    write_whole(out.get(), body.data(), body.size(), *output);
    if (!set_permissions(out.get(), exe_info.mode) || close_file(out.release()) != 0)
        fatal("Error while writing %s: %s\n", output->c_str(), std::strerror(errno));
    std::printf("Wrote %s: the patch starts at offset %lld\n", output->c_str(),
                static_cast<long long>(marker_start(start.a, start.b)));
    return 0;
}
