#pragma once

#ifdef _WIN32
// Runs a program's main function with the command line in UTF-8, the form in which
// the program keeps every path, whatever the ANSI code page could hold.
int run_with_utf8_arguments(int argc, wchar_t** argv, int (*run)(int argc, char** argv));
#endif
