#pragma once

// What the run says to the user on standard output, and asks of them.

#include <string>
#include <string_view>

// Hands what was printed to standard output; a failure to do so ends the run with
// status 2 and a word on standard error, since the user would not learn what happened.
void flush_output();

// Flushes standard output; true when it or an earlier write failed.
bool output_failed();
// Says on standard error that standard output could not be written, once a run.
void report_output_error();

// The caller has printed its question without a line end; this completes the line.
// With `assume_yes` the answer is Y without asking.
bool ask_yes_no(bool assume_yes, const char* message_on_no);

// Text from a patch file made safe for the terminal: control bytes become '?'.
std::string printable(std::string_view text);
// A name from a patch file as the file system reads it (on Windows, one that is not
// UTF-8 is read in the ANSI code page), made safe for the terminal.
std::string printable_name(std::string_view name);

// A path as messages show it: as the file system reads it and made safe when it was
// built from the patch's contents, as given when the user typed it.
inline std::string shown_path(const std::string& path, bool from_patch) {
    return from_patch ? printable_name(path) : path;
}
