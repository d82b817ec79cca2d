#pragma once

// What is shown of one sprite record, in the text and on the page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sprite/pixels.h"

// A pseudo-sprite's data is dumped whole up to this many bytes; a longer one, this many
// around its first difference.
constexpr size_t kDumpBytes = 4096;

struct SpriteView {
    bool pseudo = false;
    bool has_header = false;  // a real sprite's record long enough for its header
    SpriteHeader header;
    size_t bytes = 0;      // the whole record, from its size field to its last byte
    std::string reason;    // why a real sprite cannot be drawn; empty when it can
    SpritePicture picture;
    std::vector<unsigned char> dump;  // a pseudo-sprite's data bytes
};

// `record` is a walked record, `size` bytes from its size field on.
SpriteView view_sprite(const unsigned char* record, size_t size);

// pseudo, chunks, raw, chunks+rows or raw+rows.
std::string kind_word(const SpriteView& view);
// WxH, or "-" where the record has no header.
std::string size_word(const SpriteView& view);
// X,Y, or "-".
std::string offsets_word(const SpriteView& view);

// The table's columns for one sprite: kind, size, offsets and bytes, padded to the
// header's widths.
std::string view_columns(const SpriteView& view);
// The header of the table of a GRF file's sprites, and one sprite's line of it (without
// the line end): its number, its columns and why it cannot be drawn, where that holds.
std::string sprite_table_header();
std::string sprite_line(int64_t number, const SpriteView& view);
