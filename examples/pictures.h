#pragma once

// Sprite records drawn from pictures, in each way a record can keep its pixels, and a
// few pictures drawn by hand.

#include <string>
#include <vector>

#include "sprite_files.h"

// Palette indices row by row; 0 is transparent.
struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    Bytes pixels;
    unsigned char at(unsigned x, unsigned y) const { return pixels.at(size_t{y} * width + x); }
};

// Rows of characters, each standing for the index `key` gives it ('.' for 0).
Picture picture_from_art(const std::vector<std::string>& rows, const std::string& keys, const Bytes& indices);
Picture solid_picture(unsigned width, unsigned height, unsigned char index);

// The seven header bytes: height, width, x and y offsets.
Bytes sprite_header(unsigned width, unsigned height, int x, int y);

// A back-reference chunk: `length` (1 to 16) bytes from `distance` (0 to 2047) back.
Bytes back_reference(unsigned length, unsigned distance);
// A chunk stream for `data`: back-references where the bytes repeat, literal runs elsewhere.
Bytes compress_chunks(const Bytes& data);
// The row-by-row form of a picture: row offsets, then each row's runs of drawn pixels
// (at most 127 a run; a row with none gets one empty run).
Bytes row_runs(const Picture& picture);

enum class Keeping { chunks, raw, chunk_rows, raw_rows };
Bytes picture_sprite(const Picture& picture, Keeping keeping, int x = 0, int y = 0);

// A small house, drawn as a sprite of the game might be: walls, roof, windows, a door.
Picture house_picture();
// The same house with another roof.
Picture house_picture_red_roof();
// A tree, with transparent space around it and rows that hold several runs.
Picture tree_picture();
