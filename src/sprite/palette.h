#pragma once

// The colours that sprite pixels index.

#include <array>
#include <string>

struct Rgb {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};

using Palette = std::array<Rgb, 256>;

const Palette& dos_palette();
const Palette& windows_palette();

// Reads a palette file: JASC-PAL, GIMP (.gpl), or 768 bytes of red, green and blue.
// Returns an empty string, or what is wrong with it, naming the file (and the line).
std::string read_palette_file(const std::string& path, Palette& palette);

// The palette a command line names: dos, windows, or a palette file. Returns an empty
// string, or what is wrong with the file.
std::string named_palette(const std::string& name, Palette& palette);
