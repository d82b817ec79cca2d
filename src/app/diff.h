#pragma once

// mendrite-diff: makes an SPT patch from pairs of an original GRF file and a changed copy.
int run_diff(int argc, char** argv);
