/*
 * Drives a run from a program's description: process set-up, then the option loop, then the
 * program's own part, which gets the index of the first free argument. An option that yields a
 * status ends the run before that part starts. Failures thrown after set-up are caught in the
 * outermost function and become the exit status.
 */
#include "app/program.h"

#include <getopt.h>

#include <cstdio>
#include <new>

#include "app/console.h"
#include "app/options.h"
#include "app/version.h"
#include "os/process.h"

namespace {

int usage_error(const Program& program) {
    std::fputs(program.usage, stdout);
    return 2;
}

int run_parts(const Program& program, const ProgramParts& parts, int argc, char** argv) {
    if (parts.start) parts.start();
    for (int option; (option = next_option(argc, argv, program.short_options, program.long_options)) != -1;) {
        if (program.usage && option == 'h') {
            std::fputs(program.usage, stdout);
            std::fputs(program.help, stdout);
            return 0;
        }
        if (program.usage && option == kVersionOption) {
            std::printf("%s " MENDRITE_VERSION "\n", program.name);
            return 0;
        }
        if (program.usage && option == '?') return usage_error(program);
        // No value means the loop goes on. Unlike start, take_option must be set: it is called
        // untested.
        if (const std::optional<int> end = parts.take_option(option, optarg)) return *end;
    }
    const int status = parts.run(optind);
    // A program with a null usage must not return kUsageError, since usage_error prints that
    // pointer.
    return status == kUsageError ? usage_error(program) : status;
}

}  // namespace

int run_program(const Program& program, const ProgramParts& parts, int argc, char** argv) {
    open_standard_streams();
    ignore_write_signals();
    set_up_console();
    end_interrupted_runs();
    // Started from a file manager, or with a file dropped on it.
    hold_own_window();
    try {
        return run_parts(program, parts, argc, argv);
    } catch (const Failure& failure) {
        return report_failure(failure);
    } catch (const std::bad_alloc&) {
        // Short enough for the string's own room: this end takes no memory.
        return report_failure(Failure{"Out of memory.\n"});
    }
}
