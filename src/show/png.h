#pragma once

#include <vector>

#include "sprite/palette.h"
#include "sprite/pixels.h"

// The picture as an indexed PNG file's bytes, so that a paint program in indexed mode
// keeps each pixel's palette index: the palette's 256 colours, index 0 (only it)
// transparent, and the sprite's offsets in an oFFs chunk, in pixels. False when it could
// not be encoded.
bool encode_png(const SpritePicture& picture, const Palette& palette, int x_offset, int y_offset,
                std::vector<unsigned char>& png);

// Straight RGBA pixels, four bytes each, row by row, as a PNG file's bytes; false when
// they could not be encoded.
bool encode_rgba_png(unsigned width, unsigned height, const std::vector<unsigned char>& pixels,
                     std::vector<unsigned char>& png);
