#pragma once

// What every program does first and last, from a small description of it; each
// program's own file holds only what is its own.

#include <functional>
#include <optional>

// The programs' answers to -h, --help, --version and a usage error, as their runs end:
// the usage line, then `help`, with status 0; "NAME VERSION" with status 0; the usage
// line alone with status 2. mendrite, older than the others, answers them itself.
struct Program {
    const char* name;           // as --version shows it
    const char* short_options;  // getopt's syntax, h among them
    const char* usage = nullptr;  // null: the program answers -h, --version and '?' itself
    const char* help = nullptr;
    const char* const* long_options = nullptr;  // its own, null-ended; see next_option
};

// A program's own part of the run.
struct ProgramParts {
    // Before the options are read; may be empty.
    std::function<void()> start;
    // Takes one of the program's options, with its argument or null; a status ends the
    // run there.
    std::function<std::optional<int>(int option, const char* argument)> take_option;
    // The rest of the run, `first` the index of the first free argument; returns the
    // exit status, or kUsageError.
    std::function<int(int first)> run;
};

// What `run` returns when the free arguments do not fit the usage.
constexpr int kUsageError = -1;

// The program's whole run: the standard streams opened, write signals ignored, the
// console set up, an interrupt's clean-up set up, a window of the run's own held open
// at the end; the options; then its own run. A failure (or too little memory) ends
// it with the message printed. Returns the exit status, standard output still open for
// `finish_output`.
int run_program(const Program& program, const ProgramParts& parts, int argc, char** argv);
