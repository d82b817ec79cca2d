/*
 * Runs run_pack from main, or on Windows from wmain with the arguments converted to UTF-8.
 */
#include "app/console.h"
#include "app/pack.h"
#include "app/windows_entry.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return finish_output(run_with_utf8_arguments(argc, argv, run_pack)); }
#else
int main(int argc, char** argv) { return finish_output(run_pack(argc, argv)); }
#endif
