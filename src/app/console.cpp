/*
 * Ends a run on standard output and settles its exit status: a failure to write there turns even a
 * successful status into 2. A failed run passes through report_failure and then finish_output, and
 * both may ask for Enter, so they share one flag that the first prompt clears.
 */
#include "app/console.h"

#include <cerrno>
#include <cstdio>

#include "app/version.h"
#include "os/error.h"
#include "os/process.h"
#include "os/terminal.h"

namespace {
bool hold_window = false;

// A window of the run's own closes as the run ends: the user reads its end first.
void wait_before_closing() {
    if (!hold_window) return;
    // Cleared before asking, so a later call in the same run does not prompt again.
    hold_window = false;
    std::fputs("Press Enter to close this window.", stdout);
    // A prompt that could not be shown must not leave the run waiting for a key.
    if (output_failed()) return;
    // Takes the rest of the line, so typing "abc" and Enter consumes four characters; end of input
    // also ends the wait.
    for (int c = std::getchar(); c != '\n' && c != EOF;) c = std::getchar();
}
}  // namespace

void hold_own_window() { hold_window = console_is_own(); }

int report_failure(const Failure& failure) {
    if (failure.output_lost) return 2;
    // Written by length, not as a format, so a percent sign in a file name prints as it is.
    std::fwrite(failure.message.data(), 1, failure.message.size(), stdout);
    if (output_failed())
        report_output_error();
    else
        wait_before_closing();
    return 2;
}

int finish_output(int status) {
    wait_before_closing();
    // Closing flushes what is still buffered, so a write error can first show here.
    if (!output_failed() && std::fclose(stdout) == 0) return status;
    report_output_error();
    return 2;
}

int claim_standard_output() {
    const int output = take_standard_output();
    if (output < 0) fatal("Error while writing standard output: %s\n", error_text(errno).c_str());
    return output;
}

void print_banner() {
    std::fputs("Mendrite version " MENDRITE_VERSION " - Copyright (C) 2026 the Mendrite developers\n", stdout);
}

void print_usage(bool self_contained) {
    std::printf(
        "\nUsage:\n    Mendrite [options] %s[<GRF-File>]\n"
        "\tChange sprites in the GRF file to the new ones from the SPT file.\n"
        "\tIf the GRF file is not specified, Mendrite will modify the one\n"
        "\twhich the SPT file was generated from.\n\n"
        "Options:\n"
        "\t-h  Show this help\n"
        "\t-l  Only show which sprites the SPT file contains, don't integrate them\n"
        "\t-y  Answer 'y' to all questions\n\n",
        self_contained ? "" : "<SPT-File> ");
    std::fputs(
        "Mendrite is free software from the Mendrite developers.\n"
        "It keeps a backup of the first original of every GRF file it changes.\n",
        stdout);
}
