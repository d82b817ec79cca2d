#pragma once

#include <string>
#include <string_view>

// Ends the run: prints the message to standard output and exits with status 2.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called by `fatal` before the process ends, so that output already produced reaches
// its file, as a buffered stream would at exit. One hook at a time.
void set_fatal_flush(void (*flush)());

// Called first when a failed run ends (`fatal`, or standard output that cannot be
// written), so that threads still at work stop before the process exits. One at a time;
// null to clear.
void set_fatal_stop(void (*stop)(void*), void* context);

// Replaces how `fatal` ends the run, so that a harness (the fuzz targets') can unwind
// back to itself instead of exiting. The handler must not return; without one, `fatal`
// exits.
void set_fatal_exit(void (*end_run)());

// Hands what was printed to standard output; a failure to do so ends the run with
// status 2 and a word on standard error, since the user would not learn what happened.
void flush_output();
// From here on, a run in a console window of its own ends by asking for Enter, so that
// the window does not close over its last words.
void hold_own_window();

// The program's last step: standard output flushed and closed, checked; returns the
// exit status, 2 when that failed.
int finish_output(int status);

// Ends the run when Windows would open the path as a device rather than a file; before
// anything is opened, since opening a device can wait on it or write to it.
void refuse_device(const std::string& path);
// The same for an output, which must not be a stream of a file either.
void refuse_device_or_stream(const std::string& output);

// The caller has printed its question without a line end; this completes the line.
bool ask_yes_no(const char* message_on_no);

void print_banner();
[[noreturn]] void show_usage();

// Text from a patch file made safe for the terminal: control bytes become '?'.
std::string printable(std::string_view text);

// A path as messages show it: made safe when it was built from the patch's contents,
// as given when the user typed it.
inline std::string shown_path(const std::string& path, bool from_patch) {
    return from_patch ? printable(path) : path;
}
