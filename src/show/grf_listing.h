#pragma once

// Every sprite of a GRF file: its line of the table and, with an output folder, its
// picture (NNNNN.png) or its data (NNNNN.bin, for a pseudo-sprite) and its cell on the
// grid pages. The file is read once, front to back, one record at a time in a buffer of
// fixed size, so a file of any length takes the same memory.

#include <string>

#include "show/sections.h"

// Prints the table to standard output and writes the outputs of `run` (its output folder,
// palette and inputs); the pages are put in place only once every sprite has been shown,
// the first page last.
void show_grf_file(const std::string& grf_path, const ShowRun& run);
