#pragma once

// The command line as every program reads it: its own short options, plus --help,
// which does what -h does, and --version.

// What `next_option` returns for --version; --help comes back as 'h'.
constexpr int kVersionOption = 0x100;
// What it returns for the first of a program's own long options (each without an
// argument), and one more for each after it.
constexpr int kOwnLongOption = 0x200;

// One getopt_long step over `short_options` (getopt's own syntax) and the two long
// options, with getopt's diagnostics on and its GNU argument permutation, which
// POSIXLY_CORRECT switches off. An unknown option or a missing argument comes back
// as '?' after getopt's complaint on standard error; the end of the options as -1,
// with `optind` at the first free argument.
// `own_long_options`, when given, is a null-ended list of the program's own long options.
int next_option(int argc, char** argv, const char* short_options, const char* const* own_long_options = nullptr);
