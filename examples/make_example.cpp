// Writes the bundled example into a folder: tiles.grf, a GRF file of eight sprites, and
// fix.spt, a patch made from it that replaces sprites 1, 3 and 4.
#include <cstdio>
#include <string>

#include "fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<Bytes> sprites;
    for (unsigned i = 0; i < 8; ++i) sprites.push_back(sample_sprite(i));
    write_file(dir + "/tiles.grf", grf_file(sprites));
    std::vector<Entry> entries{{1, sample_sprite(101)}, {3, sample_sprite(103)}, {4, sample_sprite(104)}};
    write_file(dir + "/fix.spt", spt_file({spt_section(name_field("tiles"), entries)}));
    return 0;
}
