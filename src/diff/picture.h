#pragma once

// Edited pictures read back as sprites: a PNG file of any kind mapped to palette indices,
// and the record it makes in place of the sprite it was drawn from.

#include <cstddef>
#include <string>
#include <vector>

#include "sprite/encode.h"
#include "sprite/palette.h"
#include "sprite/pixels.h"

struct PictureSettings {
    const Palette* palette = nullptr;
    bool nearest = false;  // colours in no palette entry take the nearest one's index
};

// What a PNG file holds, as palette indices.
struct MappedPicture {
    SpritePicture picture;
    bool has_offsets = false;  // an oFFs chunk in pixels
    int x_offset = 0;
    int y_offset = 0;
    long long nearest_pixels = 0;  // pixels given their nearest colour's index
};

// The sprite a picture replaces: where colours tie, its index at the same pixel decides;
// what the picture does not say, it does.
struct OldSprite {
    SpriteHeader header;
    SpritePicture picture;  // empty where it cannot be drawn
};

// Buffers kept from one picture to the next.
struct PictureScratch {
    std::vector<unsigned char> rows;
    EncodeTables tables;
};

// Maps the PNG bytes to indices. `path` names the picture in messages. Returns an empty
// string, or the message (a whole line) that says why not.
std::string map_png(const std::string& path, const unsigned char* png, size_t size, const PictureSettings& settings,
                    const OldSprite& old, PictureScratch& scratch, MappedPicture& mapped);
// The same for the PNG file at `path`, read as it is mapped.
std::string map_png_file(const std::string& path, const PictureSettings& settings, const OldSprite& old,
                         PictureScratch& scratch, MappedPicture& mapped);

// The record of the mapped picture in place of `old`, kept as `old` keeps its pixels, in
// `record`; `record` is left empty when the picture is the old sprite's. Returns an empty
// string, or the message that says why it cannot be made.
std::string picture_record(const std::string& path, const MappedPicture& mapped, const OldSprite& old,
                           PictureScratch& scratch, std::vector<unsigned char>& record);

// A message, printf-style.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The old sprite from its record (size field to last byte), a real sprite's.
OldSprite old_sprite(const unsigned char* record, size_t size);
