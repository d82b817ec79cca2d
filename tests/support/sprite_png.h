#pragma once

// What every picture mendrite-show writes must be: an indexed PNG that keeps the
// sprite's palette indices and offsets, and shows its colours in any reader.

#include <string>

#include "fixtures.h"
#include "pictures.h"
#include "show/palette.h"

// Checks `file` against the sprite, with gtest's non-fatal checks; the trace names `what`.
void expect_sprite_png(const Bytes& file, const Picture& picture, const Palette& palette, int x_offset,
                       int y_offset, const std::string& what = "");
