#include "app/pack.h"

int main(int argc, char** argv) { return run_pack(argc, argv); }
