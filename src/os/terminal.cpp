/*
 * Prints to and asks on standard output, and turns a failed write there into one message on
 * standard error. `flush_output` joins the check and the report, then throws;
 * `report_output_error` relies on the errno that `output_failed` has just left.
 */
#include "os/terminal.h"

#include <cerrno>
#include <cstdio>

#include "os/error.h"
#include "os/failure.h"
#include "os/path.h"

namespace {
bool output_error_reported = false;
}  // namespace

bool output_failed() {
    // Cleared so that an earlier write's failure, known only from the stream's error flag, is
    // reported as EIO and not by a stale errno.
    errno = 0;
    return std::fflush(stdout) != 0 || std::ferror(stdout);
}

void report_output_error() {
    const int error = errno != 0 ? errno : EIO;
    if (output_error_reported) return;
    output_error_reported = true;
    std::fprintf(stderr, "Error while writing standard output: %s\n", error_text(error).c_str());
}

void flush_output() {
    if (!output_failed()) return;
    report_output_error();
    throw Failure{"", true};
}

bool ask_yes_no(bool assume_yes, const char* message_on_no) {
    std::fputs(" [Y/N] ", stdout);
    if (assume_yes) {
        std::fputs("Y\n", stdout);
        return true;
    }
    // The question may still be in the buffer.
    flush_output();
    // The whole line is the answer, so nothing of it is left for the next question.
    int first = std::getchar();
    // An empty line or the end of input counts as no.
    for (int c = first; c != '\n' && c != EOF;) c = std::getchar();
    if (first == 'y' || first == 'Y') return true;
    std::fputs(message_on_no, stdout);
    return false;
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

std::string printable_name(std::string_view name) { return printable(as_system_reads(name)); }
