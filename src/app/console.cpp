/*
 * Text for the user goes out through standard output, and a run that fails ends here. Both failing
 * ends, fatal and a flush_output that cannot write, stop the other threads, run the flush hook,
 * remove uncommitted files and leave with status 2. A run that ends normally passes its status
 * through finish_output, which can still turn it into 2. The hooks are globals shared by the whole
 * process.
 */
#include "app/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "app/settings.h"
#include "app/version.h"
#include "apply/paths.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/process.h"

namespace {
void (*fatal_flush)() = nullptr;
void (*fatal_stop)(void*) = nullptr;
void* fatal_stop_context = nullptr;

void stop_the_rest() {
    if (auto stop = fatal_stop) {
        // Cleared before the call, so a failure while stopping cannot start the stop again.
        fatal_stop = nullptr;
        stop(fatal_stop_context);
    }
}
// Not cleared on use, unlike the two hooks above, so one setting serves every later run in the
// process.
void (*fatal_exit)() = nullptr;
}  // namespace

void set_fatal_flush(void (*flush)()) { fatal_flush = flush; }
void set_fatal_stop(void (*stop)(void*), void* context) {
    fatal_stop = stop;
    fatal_stop_context = context;
}
void set_fatal_exit(void (*end_run)()) { fatal_exit = end_run; }

namespace {
bool output_failed() {
    // A zero here lets report_output_error tell a fresh error from a stale one. ferror also
    // catches an earlier failed write that this flush no longer reports; errno then stays zero and
    // EIO is named instead.
    errno = 0;
    return std::fflush(stdout) != 0 || std::ferror(stdout);
}

void report_output_error() {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "Error while writing standard output: %s\n", error_text(error).c_str());
}

void run_fatal_flush() {
    if (auto flush = fatal_flush) {
        fatal_flush = nullptr;  // a failing flush must not come back here
        flush();
    }
}
}  // namespace

void flush_output() {
    if (!output_failed()) return;
    report_output_error();
    stop_the_rest();
    // An end here is a failed run's end, as fatal's is.
    run_fatal_flush();
    // std::exit does not unwind the stack, so destructors of the callers' locals cannot do this.
    remove_uncommitted_files();
    std::exit(2);
}

namespace {
bool hold_window = false;

// A window of the run's own closes as the run ends: the user reads its end first.
void wait_before_closing() {
    if (!hold_window) return;
    hold_window = false;
    std::fputs("Press Enter to close this window.", stdout);
    // With the prompt unseen, the user would not know what the window waits for.
    if (output_failed()) return;
    for (int c = std::getchar(); c != '\n' && c != EOF;) c = std::getchar();
}
}  // namespace

void hold_own_window() { hold_window = console_is_own(); }

int finish_output(int status) {
    wait_before_closing();
    // The close is checked as well, since it can report an error of its own.
    if (!output_failed() && std::fclose(stdout) == 0) return status;
    report_output_error();
    return 2;
}

void fatal(const char* format, ...) {
    stop_the_rest();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    // After the message, because the hook may add to it: mendrite-diff's prints the file and
    // sprite the error is in.
    run_fatal_flush();
    const bool shown = !output_failed();
    if (!shown) report_output_error();
    remove_uncommitted_files();
    if (shown) wait_before_closing();
    // The handler does not return, so all cleaning up must be done by now.
    if (fatal_exit) fatal_exit();
    std::exit(2);
}

void refuse_device(const std::string& path) {
    if (names_device(path)) fatal("%s is a device, not a file\n", path.c_str());
}

void refuse_device_or_stream(const std::string& output) {
    refuse_device(output);
    if (names_stream(output)) fatal("Refusing to replace %s: it is not a regular file\n", output.c_str());
}

bool ask_yes_no(const char* message_on_no) {
    std::fputs(" [Y/N] ", stdout);
    if (settings.assume_yes) {
        std::fputs("Y\n", stdout);
        return true;
    }
    flush_output();
    // The whole line is the answer, so nothing of it is left for the next question.
    int first = std::getchar();
    for (int c = first; c != '\n' && c != EOF;) c = std::getchar();
    // Only the first character counts: "yes" is a yes, while a leading blank, an empty line or the
    // end of input is a no.
    if (first == 'y' || first == 'Y') return true;
    std::fputs(message_on_no, stdout);
    return false;
}

void print_banner() {
    std::fputs("Mendrite version " MENDRITE_VERSION " - Copyright (C) 2026 the Mendrite developers\n", stdout);
}

void show_usage() {
    std::printf(
        "\nUsage:\n    Mendrite [options] %s[<GRF-File>]\n"
        "\tChange sprites in the GRF file to the new ones from the SPT file.\n"
        "\tIf the GRF file is not specified, Mendrite will modify the one\n"
        "\twhich the SPT file was generated from.\n\n"
        "Options:\n"
        "\t-h  Show this help\n"
        "\t-l  Only show which sprites the SPT file contains, don't integrate them\n"
        "\t-y  Answer 'y' to all questions\n\n",
        settings.self_contained ? "" : "<SPT-File> ");
    std::fputs(
        "Mendrite is free software from the Mendrite developers.\n"
        "It keeps a backup of the first original of every GRF file it changes.\n",
        stdout);
    end_run(1);
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Where char is signed, a byte such as 0xE9 would be -23, fall below 0x20 and be replaced
        // as if it were a control byte.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}
