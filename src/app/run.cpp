#include "app/run.h"

#include <unistd.h>

#include <new>

#include "app/console.h"
#include "app/self_contained.h"
#include "app/settings.h"
#include "patch/spt.h"

int run_mendrite(int argc, char** argv) {
    try {
        print_banner();
        const std::string executable = own_executable_path(argc > 0 ? argv[0] : nullptr);
        detect_self_contained(executable);

        opterr = 1;
        for (int option; (option = ::getopt(argc, argv, "hly")) != -1;) {
            switch (option) {
            case 'l': settings.list_only = true; break;
            case 'y': settings.assume_yes = true; break;
            default: show_usage();  // -h, and an unknown option after getopt's own word
            }
        }
        settings.next_arg = optind;
        if (!settings.self_contained && settings.next_arg < argc) settings.patch_path = argv[settings.next_arg++];
        if (!settings.patch_path) {
            if (!settings.self_contained) fatal("No SPT file specified!\n");
            settings.patch_path = executable;
        }
        return process_patch_file(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal("Out of memory.\n");
    }
}
