/*
 * Passes the command line to run_mendrite; what finish_output makes of its status is the exit
 * status.
 */
#include "app/console.h"
#include "app/run.h"

int main(int argc, char** argv) { return finish_output(run_mendrite(argc, argv)); }
