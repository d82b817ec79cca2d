/*
 * Hands the command line to run_show and passes its result through finish_output before exit.
 */
#include "app/console.h"
#include "app/show.h"
#include "app/windows_entry.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return finish_output(run_with_utf8_arguments(argc, argv, run_show)); }
#else
int main(int argc, char** argv) { return finish_output(run_show(argc, argv)); }
#endif
