#include "app/console.h"

// Every program's executable is this file, built with MENDRITE_ENTRY naming its run.
int MENDRITE_ENTRY(int argc, char** argv);

int main(int argc, char** argv) { return finish_output(MENDRITE_ENTRY(argc, argv)); }
