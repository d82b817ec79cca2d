#pragma once

// The process and its place: its standard streams, its own executable, its cores.

#include <string>

// Descriptors 0, 1 and 2 that are closed get the null device, so that no file the run
// opens takes their place.
void open_standard_streams();

// Standard output and error carry the messages byte for byte, with no line-end
// translation, and a console shows the UTF-8 in them as text. Standard output is
// buffered, so that each write carries whole lines, and whole characters with them.
void set_up_console();

// Whether the run has a console window of its own, which closes when it ends (a program
// started from a file manager); false for one shared with a shell, and without one.
bool console_is_own();

// A write to a closed pipe or past the file size limit fails as any other write does,
// and is reported so, rather than ending the process in silence.
void ignore_write_signals();

// From now on an interrupt removes the file at `path` and then ends the run, until
// `keep_if_interrupted` with what this returned. Every file so marked is on one list. On
// POSIX, SIGINT, SIGTERM and SIGHUP: their handler walks the list without allocating or
// locking, and ends the run by the same signal; null where a path is too long for it.
// On Windows, the console's events, once `end_interrupted_runs` has set them up.
struct InterruptRemoval;
InterruptRemoval* remove_if_interrupted(const std::string& path);
void keep_if_interrupted(InterruptRemoval* removal);

// From now on Ctrl-C, Ctrl-Break, the console closed and the system shutting down
// remove every file on the list, give the console back the code page the run found, and
// end the run with status 2. Windows only: POSIX sets up its signals with the first file
// listed.
void end_interrupted_runs();

// Holds off the clean-up of an interrupt while a step that it must find whole or not at
// all runs: a file made and listed, or renamed into place and taken off the list (a
// removal by name that met the rename would remove the file in its new place). Windows
// runs the clean-up beside the run, which it stops for good once it has begun; a POSIX
// signal stops the run itself, so there it holds nothing.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

// A path that opens the program's own running image (on Linux /proc/self/exe, which
// stays that image while its file is replaced or removed); without one, the path the
// system started it by, else the path it was started as, or the first executable of
// that name on PATH. Empty when none is known.
std::string own_executable_path(const char* argv0);
// The program's own file by name, for finding the files installed beside it.
std::string own_executable_name(const char* argv0);

// The cores this process may run on (its affinity), at least 1.
unsigned usable_cores();

// For a run that writes its output to standard output: from here on standard output
// carries only what is written to the descriptor returned, and what the program prints
// there goes to standard error. -1 with errno set where the descriptors cannot be moved.
int take_standard_output();
