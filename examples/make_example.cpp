// Writes the bundled example into a folder: tiles.grf, a GRF file of eight sprites, and
// fix.spt, a patch made from it that replaces sprites 1, 3 and 4.
#include <cstdio>
#include <string>

#include "pictures.h"
#include "sprite_files.h"

// The folder must already exist, since write_file creates files but no directories.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    Picture autumn_tree = tree_picture();
    // Index 208 is what tree_picture gives its G cells, so only those change colour. No pixel
    // becomes 0 or stops being 0, and the runs keep their columns and lengths.
    for (unsigned char& pixel : autumn_tree.pixels)
        if (pixel == 208) pixel = 65;
    const std::vector<Bytes> sprites{
        pseudo_sprite({0x00, 0x08, 0x01, 0x00, 0x00, 0x00}),
        picture_sprite(house_picture(), Keeping::chunks, -8, -11),
        picture_sprite(tree_picture(), Keeping::chunk_rows, -8, -8),
        picture_sprite(tree_picture(), Keeping::raw_rows, -8, -8),
        pseudo_sprite({0x01, 0x08, 0x01, 0x00, 0x02, 0x04, 0x06}),
        picture_sprite(house_picture(), Keeping::raw, -8, -11),
        picture_sprite(tree_picture(), Keeping::chunks, -8, -8),
        pseudo_sprite({0x04, 0x08, 0x01, 0x00}),
    };
    write_file(dir + "/tiles.grf", grf_file(sprites));
    // Numbers are positions in sprites, counted from 0: entry 4 replaces the pseudo sprite ending
    // in 0x06 with one ending in 0x07. Entries 1 and 3 keep the Keeping and the offsets of the
    // records they replace.
    const std::vector<Entry> entries{
        {1, picture_sprite(house_picture_red_roof(), Keeping::chunks, -8, -11)},
        {3, picture_sprite(autumn_tree, Keeping::raw_rows, -8, -8)},
        {4, pseudo_sprite({0x01, 0x08, 0x01, 0x00, 0x02, 0x04, 0x07})},
    };
    write_file(dir + "/fix.spt", spt_file({spt_section(name_field("tiles"), entries)}));
    return 0;
}
