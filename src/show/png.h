#pragma once

#include <vector>

#include "sprite/palette.h"
#include "sprite/pixels.h"

// The picture as an 8-bit RGBA PNG file's bytes: index 0 transparent, every other index
// opaque in its colour. False when it could not be encoded.
bool encode_png(const SpritePicture& picture, const Palette& palette, std::vector<unsigned char>& png);
