#pragma once

// The pictures of real sprites: their headers, and their pixels decoded to palette
// indices. Records come from files nobody vouches for, so every length is checked here,
// whatever the walker already found.

#include <cstddef>
#include <string>
#include <vector>

#include "sprite/record_format.h"

struct SpriteHeader {
    unsigned size = 0;  // the size field: decoded bytes plus 8
    unsigned info = 0;
    unsigned height = 0;
    unsigned width = 0;
    int x_offset = 0;
    int y_offset = 0;
};

// Palette indices, row by row from the top; 0 where nothing is drawn.
struct SpritePicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> pixels;
};

// Reads the header of a real sprite's record, given from its size field on; false when
// the record is too short to hold one.
bool read_sprite_header(const unsigned char* record, size_t size, SpriteHeader& header);

// How the record keeps its pixels: "chunks" or "raw", with "+rows" when row by row.
const char* pixel_kind(unsigned info);

// Decodes a real sprite's record (size field to last byte) into `picture`. Returns an
// empty string, or why the sprite cannot be drawn.
std::string decode_sprite(const unsigned char* record, size_t size, SpritePicture& picture);
