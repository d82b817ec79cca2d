// Writes the seed corpus of fuzz_picture: PNG files of every kind, each after the byte
// that chooses the run's palette, mapping and old sprite.
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "pictures.h"
#include "png_write.h"
#include "sprite/palette.h"

// Encodes two sample pictures as eight PNG variants that differ in colour kind, bit depth,
// interlacing, offsets and transparent colour, and writes each into the folder named by the single
// argument. With any other number of arguments it returns 2 before touching the disk.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    // The choice is narrowed to one byte and put in front, so the PNG's own signature starts at
    // offset 1 of the seed.
    auto put = [&](const std::string& name, unsigned choice, const Bytes& png) {
        write_file(dir + "/" + name, Bytes{static_cast<unsigned char>(choice)} + png);
    };
    const Palette& dos = dos_palette();
    const Picture house = house_picture();
    const Picture tree = tree_picture();
    const std::vector<Rgba> plte = palette_colours(dos);
    PngOptions offsets;
    // One offset is negative, so the seeds written with these options carry both signs.
    offsets.offsets = {{-8, 11}};
    PngOptions interlaced;
    interlaced.interlaced = true;
    PngOptions keyed;
    keyed.transparent_colour = Rgba{0, 0, 0, 0};
    put("indexed-crcs-mended", 0x20, write_indexed_png(house.width, house.height, house.pixels, plte, {0}, 8, offsets));
    put("indexed-rows", 0x08, write_indexed_png(tree.width, tree.height, tree.pixels, plte, {0}, 8, interlaced));
    put("rgba", 0x30, write_png(house.width, house.height, colours_of(house.pixels, dos), PngKind::rgba, offsets));
    put("rgba16-rows", 0x0C,
        write_png(tree.width, tree.height, colours_of(tree.pixels, dos), PngKind::rgba16, interlaced));
    put("rgb-keyed", 0x04, write_png(tree.width, tree.height, colours_of(tree.pixels, dos), PngKind::rgb, keyed));
    put("grey-alpha", 0x32, write_png(house.width, house.height, colours_of(house.pixels, dos), PngKind::grey_alpha));
    put("grey16-nearest", 0x01,
        write_png(house.width, house.height, colours_of(house.pixels, dos), PngKind::grey16, keyed));
    // The only seed coloured from the Windows palette; the other seven take their colours from the
    // DOS one.
    put("windows-rgb", 0x03,
        write_png(house.width, house.height, colours_of(house.pixels, windows_palette()), PngKind::rgb));
    return 0;
}
