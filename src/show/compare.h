#pragma once

// What differs between a replacement and the sprite it replaces, in the words of the
// table and the page, and the picture that shows which pixels changed.

#include <cstddef>
#include <string>
#include <vector>

#include "show/view.h"
#include "sprite/palette.h"

struct SpriteChanges {
    bool none = false;          // the records are byte for byte equal
    bool kind = false;          // the kind word differs
    bool size = false;          // WxH differs
    bool offsets = false;       // X,Y differ
    bool pixels_counted = false;  // both drawn at one size: `pixels` holds the count
    size_t pixels = 0;          // pixels whose palette index differs
    bool bytes_counted = false;   // pseudo-sprites of one length: `bytes` holds the count
    size_t bytes = 0;           // data bytes that differ
    bool length = false;        // pseudo-sprites of different lengths
    bool pseudo = false;        // a picture on one side, a pseudo-sprite on the other
    bool same_picture = false;  // other bytes, but the same pixels, size and offsets
};

// Records as walked, from their size fields on, with their views.
SpriteChanges compare_sprites(const unsigned char* record, size_t size, const SpriteView& view,
                              const unsigned char* old_record, size_t old_size, const SpriteView& old);

// "none", "same picture", or the list "kind, size, offsets, N pixels, N bytes, length,
// pseudo" of what holds; empty when nothing that could be compared differs.
std::string changes_words(const SpriteChanges& changes);
// Anything but none or same picture: the row is worth a look.
bool changes_shown(const SpriteChanges& changes);

// Straight RGBA pixels, row by row from the top.
struct RgbaPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> pixels;  // 4 bytes a pixel
};

// Drawn where both sides are pictures: the old sprite dimmed, and in kChangedColour every
// pixel whose index differs between the two, both laid from their top left corners, so
// pixels that one side has and the other lacks (a size change) count as changed too.
constexpr unsigned char kChangedColour[3] = {255, 0, 255};
RgbaPicture changes_picture(const SpritePicture& old, const SpritePicture& replacement, const Palette& palette);
