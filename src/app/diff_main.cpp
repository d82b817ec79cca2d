/*
 * Passes the command line to run_diff; what finish_output makes of its status is the exit status.
 */
#include "app/console.h"
#include "app/diff.h"

int main(int argc, char** argv) { return finish_output(run_diff(argc, argv)); }
