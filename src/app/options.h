#pragma once

// The command line as every program reads it: its own short options, plus --help,
// which does what -h does, and --version.

// What `next_option` returns for --version; --help comes back as 'h'.
constexpr int kVersionOption = 0x100;

// One getopt_long step over `short_options` (getopt's own syntax) and the two long
// options, with getopt's diagnostics on and its GNU argument permutation, which
// POSIXLY_CORRECT switches off. An unknown option or a missing argument comes back
// as '?' after getopt's complaint on standard error; the end of the options as -1,
// with `optind` at the first free argument.
int next_option(int argc, char** argv, const char* short_options);
