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

// The file as it stands, read without transforms: its header, its PLTE colours with the
// alpha its tRNS chunk gives each (255 past the chunk's end), its oFFs chunk, and its
// rows' samples as stored (palette indices, for an indexed file of 8 bits).
struct StoredPng {
    unsigned width = 0;
    unsigned height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<Rgba> palette;
    size_t transparency_entries = 0;  // 0 without a tRNS chunk
    bool has_offsets = false;
    int x_offset = 0;
    int y_offset = 0;
    int offset_unit = -1;
    std::vector<unsigned char> samples;  // row by row
    unsigned char at(unsigned x, unsigned y) const { return samples.at(size_t{y} * width + x); }
};

// False when libpng does not read it.
bool read_stored_png(const Bytes& file, StoredPng& png);
