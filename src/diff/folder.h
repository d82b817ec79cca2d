#pragma once

// A folder as the new side of a pair: five-digit names, `00042.png` a new picture for
// sprite 42 and `00042.bin` the new data of a pseudo-sprite; every other name is ignored.

#include <cstddef>
#include <string>
#include <vector>

#include "diff/picture.h"

struct SpriteFile {
    unsigned number = 0;
    bool picture = false;  // a .png; else a .bin
    std::string path;      // the folder's path and the name
};

// Whether a folder stands at the path (following links).
bool is_folder(const std::string& path);

// The folder's sprite files by number, in `files`. Returns an empty string, or the
// message (a whole line) that says why they cannot be listed.
std::string list_sprite_files(const std::string& folder, std::vector<SpriteFile>& files);

// The record that the file makes of the sprite whose record (size field to last byte) OLD
// holds, in `record`, left empty when the sprite is unchanged; pixels given their nearest
// colour are counted in `nearest_pixels`. Returns an empty string, or the message.
std::string sprite_file_record(const SpriteFile& file, const unsigned char* old_record, size_t old_size,
                               const PictureSettings& settings, PictureScratch& scratch,
                               std::vector<unsigned char>& record, long long& nearest_pixels);
