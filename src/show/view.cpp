/*
 * Sorts a record into pseudo or real sprite and gathers what can be shown of it; the word
 * functions turn that into text, which views_differ compares.
 */
#include "show/view.h"

#include <algorithm>

#include "sprite/record_format.h"

SpriteView view_sprite(const unsigned char* record, size_t size) {
    SpriteView view;
    view.bytes = size;
    if (size >= 3 && record[2] == kPseudoSprite) {
        view.pseudo = true;
        // A 60-byte record has 57 bytes after its first three, of which 48 are kept.
        view.dump.assign(record + 3, record + 3 + std::min(size - 3, kDumpBytes));
        return view;
    }
    view.has_header = read_sprite_header(record, size, view.header);
    // kind_word needs the info byte even when the header could not be read.
    if (!view.has_header && size >= 3) view.header.info = record[2];
    view.reason = decode_sprite(record, size, view.picture);
    return view;
}

std::string kind_word(const SpriteView& view) { return view.pseudo ? "pseudo" : pixel_kind(view.header.info); }

std::string size_word(const SpriteView& view) {
    if (view.pseudo || !view.has_header) return "-";
    return std::to_string(view.header.width) + "x" + std::to_string(view.header.height);
}

std::string offsets_word(const SpriteView& view) {
    if (view.pseudo || !view.has_header) return "-";
    return std::to_string(view.header.x_offset) + "," + std::to_string(view.header.y_offset);
}

bool views_differ(const SpriteView& a, const SpriteView& b) {
    // Offsets are not compared, so a sprite that only moved does not count as different.
    return kind_word(a) != kind_word(b) || size_word(a) != size_word(b);
}
