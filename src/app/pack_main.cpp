#include "app/console.h"
#include "app/pack.h"

int main(int argc, char** argv) { return finish_output(run_pack(argc, argv)); }
