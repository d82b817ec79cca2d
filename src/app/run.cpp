#include "app/run.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/options.h"
#include "app/program.h"
#include "app/settings.h"
#include "apply/merge.h"
#include "os/process.h"
#include "patch/self_contained.h"
#include "patch/spt.h"

int process_patch_file(int argc, char** argv) {
    // A listing opens no GRF file, so the GRF arguments go unused.
    if (settings.list_only) {
        settings.section_offset = list_patch(*settings.patch_path, settings.section_offset);
        return 1;
    }
    walk_sections(*settings.patch_path, settings.section_offset, [&](InStream& patch, TransferBuffers& buffers) {
        std::optional<std::string> grf_path;
        if (settings.next_arg < argc) grf_path = argv[settings.next_arg++];
        apply_section(patch, grf_path, buffers, settings.assume_yes);
    });
    // A file named on the command line and left as it was must not pass for patched.
    for (; settings.next_arg < argc; ++settings.next_arg)
        std::printf("%s was not patched: the patch holds no section for it\n", argv[settings.next_arg]);
    return 1;
}

int run_mendrite(int argc, char** argv) {
    static const Program kMendrite{"mendrite", "hly"};
    std::string executable;
    ProgramParts parts;
    parts.start = [&] {
        print_banner();
        executable = own_executable_path(argc > 0 ? argv[0] : nullptr);
        if (const auto start = detect_self_contained(executable)) {
            settings.self_contained = true;
            settings.section_offset = *start;
        }
    };
    parts.take_option = [](int option, const char*) -> std::optional<int> {
        switch (option) {
        case 'l': settings.list_only = true; return std::nullopt;
        case 'y': settings.assume_yes = true; return std::nullopt;
        case kVersionOption: return 1;  // the banner is the version line
        default:  // -h, --help, and an unknown option after getopt's own word
            print_usage(settings.self_contained);
            return 1;
        }
    };
    parts.run = [&](int first) {
        settings.next_arg = first;
        if (!settings.self_contained && settings.next_arg < argc) settings.patch_path = argv[settings.next_arg++];
        if (!settings.patch_path) {
            if (!settings.self_contained) fatal("No SPT file specified!\n");
            settings.patch_path = executable;
        }
        return process_patch_file(argc, argv);
    };
    return run_program(kMendrite, parts, argc, argv);
}
