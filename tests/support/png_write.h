#pragma once

// Writes PNG files of every kind with libpng, as paint programs save edited pictures.

#include <optional>
#include <vector>

#include "fixtures.h"
#include "png_read.h"
#include "sprite/palette.h"

enum class PngKind { rgb, rgba, rgb16, rgba16, grey, grey_alpha, grey16 };

struct PngOptions {
    bool interlaced = false;
    std::optional<std::pair<int, int>> offsets;  // an oFFs chunk in pixels
    bool offsets_in_micrometres = false;
    std::optional<Rgba> transparent_colour;  // a tRNS chunk of an RGB or grey picture
};

// `pixels` row by row; grey kinds take the red channel, kinds without alpha drop it.
Bytes write_png(unsigned width, unsigned height, const std::vector<Rgba>& pixels, PngKind kind,
                const PngOptions& options = {});

// An indexed picture: `indices` row by row at `bit_depth` (1, 2, 4 or 8), with a PLTE chunk
// of `colours` and, when `alpha` is not empty, a tRNS chunk of it.
Bytes write_indexed_png(unsigned width, unsigned height, const Bytes& indices, const std::vector<Rgba>& colours,
                        const Bytes& alpha, int bit_depth = 8, const PngOptions& options = {});

// Each index's colour in the palette, index 0 transparent: a sprite as an RGBA picture.
std::vector<Rgba> colours_of(const Bytes& indices, const Palette& palette = dos_palette());
// The palette's first `count` colours, for a PLTE chunk.
std::vector<Rgba> palette_colours(const Palette& palette, size_t count = 256);
