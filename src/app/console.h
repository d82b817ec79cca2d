#pragma once

// The programs' console: their first and last words, and how a failed run ends there.

#include "os/failure.h"

// From here on, a run in a console window of its own ends by asking for Enter, so that
// the window does not close over its last words.
void hold_own_window();

// The end of a failed run: its message on standard output, checked; a window of the
// run's own then waits for Enter. Returns the exit status, 2.
int report_failure(const Failure& failure);

// The program's last step: standard output flushed and closed, checked; returns the
// exit status, 2 when that failed.
int finish_output(int status);

// For an output written to standard output (-o -): from here on standard output carries
// it alone, and what the program says goes to standard error. Returns the descriptor the
// output is written to.
int claim_standard_output();

void print_banner();
// mendrite's usage page; `self_contained` leaves out the patch it carries.
void print_usage(bool self_contained);
