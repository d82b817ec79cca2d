#include "app/diff.h"

int main(int argc, char** argv) { return run_diff(argc, argv); }
