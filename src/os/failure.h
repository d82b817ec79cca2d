#pragma once

// How a failure ends the run. `fatal` formats its message and throws a `Failure`; the
// program's entry catches it once, prints the message on standard output and ends the
// run with status 2. On the way there each owner cleans up after itself: threads are
// stopped and joined, a merge's temporary file gets what was copied so far, an output
// not yet in place is removed. Nothing is thrown across a thread: a walker's trouble is
// handed to the thread that owns the run, which fails there.

#include <string>

struct Failure {
    std::string message;  // printed as it stands
    // Standard output could not be written, and standard error has said so.
    bool output_lost = false;
};

[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs `step`; a failure in it passes on with `note()` after its message: what this
// scope knows of the failure and the place where it arose did not.
template <typename Step, typename Note>
decltype(auto) noting_failure(Step&& step, Note&& note) {
    try {
        return step();
    } catch (Failure& failure) {
        failure.message += note();
        throw;
    }
}
