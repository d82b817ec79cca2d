#pragma once

// The whole run of the program; returns its exit status.
int run_mendrite(int argc, char** argv);
