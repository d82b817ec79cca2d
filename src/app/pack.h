#pragma once

// mendrite-pack: makes a self-contained patch from a patch file and the mendrite program.
int run_pack(int argc, char** argv);
