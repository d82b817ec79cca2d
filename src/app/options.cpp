#include "app/options.h"

#include <getopt.h>

int next_option(int argc, char** argv, const char* short_options) {
    // getopt_long permutes arguments on every platform, as GNU getopt does; plain getopt
    // would not on all of them.
    static const struct option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 1;
    return ::getopt_long(argc, argv, short_options, kLongOptions, nullptr);
}
