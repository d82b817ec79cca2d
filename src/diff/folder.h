#pragma once

// A folder as the new side of a pair: five-digit names, `00042.png` a new picture for
// sprite 42 and `00042.bin` the new data of a pseudo-sprite; every other name is ignored.

#include <cstddef>
#include <string>
#include <vector>

#include "diff/pair.h"
#include "diff/patch_file.h"
#include "diff/picture.h"

struct SpriteFile {
    unsigned number = 0;
    bool picture = false;  // a .png; else a .bin
    std::string path;      // the folder's path and the name
};

// The folder's sprite files by number, in `files`. Returns an empty string, or the
// message (a whole line) that says why they cannot be listed.
std::string list_sprite_files(const std::string& folder, std::vector<SpriteFile>& files);

// The record that the file makes of the sprite whose record (size field to last byte) OLD
// holds, in `record`, left empty when the sprite is unchanged; pixels given their nearest
// colour are counted in `nearest_pixels`. Returns an empty string, or the message.
std::string sprite_file_record(const SpriteFile& file, const unsigned char* old_record, size_t old_size,
                               const PictureSettings& settings, PictureScratch& scratch,
                               std::vector<unsigned char>& record, long long& nearest_pixels);

// Writes the section that turns OLD into what the folder holds: an entry for each file
// that changes its sprite, none for the sprites it leaves as they are. A file that cannot
// make its sprite ends the run, and so does one that is the file at the output's path,
// `output` (null when none stands there). `old_buffer` holds kInputBufferSize bytes.
void diff_folder(const DiffInput& old_file, const std::string& folder, const std::string& source_name,
                 const PictureSettings& settings, PatchFile& patch, const FileInfo* output,
                 unsigned char* old_buffer);
