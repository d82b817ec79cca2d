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

// The program's own executable file, or `argv0` when the system does not say.
std::string own_executable_path(const char* argv0);

// The cores this process may run on (its affinity), at least 1.
unsigned usable_cores();

int process_id();
