#include "app/options.h"

#include <getopt.h>

#include <vector>

int next_option(int argc, char** argv, const char* short_options, const char* const* own_long_options) {
    // getopt_long permutes arguments on every platform, as GNU getopt does; plain getopt
    // would not on all of them.
    std::vector<struct option> long_options{
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
    };
    for (int i = 0; own_long_options && own_long_options[i]; ++i)
        long_options.push_back({own_long_options[i], no_argument, nullptr, kOwnLongOption + i});
    long_options.push_back({nullptr, 0, nullptr, 0});
    opterr = 1;
    return ::getopt_long(argc, argv, short_options, long_options.data(), nullptr);
}
