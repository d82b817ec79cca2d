#pragma once

// Reads a PNG file back with libpng, whatever its colour type, as 8-bit RGBA.

#include <string>
#include <vector>

#include "fixtures.h"

struct Rgba {
    unsigned char red, green, blue, alpha;
    bool operator==(const Rgba&) const = default;
};

struct DecodedPng {
    unsigned width = 0;
    unsigned height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<Rgba> pixels;  // row by row
    Rgba at(unsigned x, unsigned y) const { return pixels.at(size_t{y} * width + x); }
};

// False when the bytes are not a PNG that libpng reads.
bool read_png(const Bytes& file, DecodedPng& png);
