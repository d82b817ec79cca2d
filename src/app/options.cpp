/*
 * Steps through a command line one option at a time and ends a run early once its answer is
 * printed. The three printing functions leave through end_run, so finish_output handles their text
 * before the process exits.
 */
#include "app/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "app/console.h"
#include "app/version.h"

int next_option(int argc, char** argv, const char* short_options) {
    // getopt_long permutes arguments on every platform, as GNU getopt does; plain getopt
    // would not on all of them.
    static const struct option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    // With getopt's own message on, a caller that gets '?' need not name the bad option.
    opterr = 1;
    return ::getopt_long(argc, argv, short_options, kLongOptions, nullptr);
}

void show_version(const char* program) {
    std::printf("%s " MENDRITE_VERSION "\n", program);
    end_run(0);
}

void show_help(const char* usage, const char* options) {
    std::fputs(usage, stdout);
    std::fputs(options, stdout);
    end_run(0);
}

void show_usage_line(const char* usage) {
    std::fputs(usage, stdout);
    end_run(2);
}

void end_run(int status) { std::exit(finish_output(status)); }
