/*
 * Turns one walked record into a SpriteView and formats such views as the columns of a text table.
 * Only view_sprite reads the record's bytes; the other functions work from the view alone.
 */
#include "show/view.h"

#include <algorithm>
#include <cstdio>

#include "sprite/record_format.h"

SpriteView view_sprite(const unsigned char* record, size_t size) {
    SpriteView view;
    view.bytes = size;
    // The info byte follows the two-byte size field, so the kind can be told only from three bytes
    // on. A pseudo-sprite's data starts right after it: a record of 10 bytes gives a dump of 7.
    if (size >= 3 && record[2] == kPseudoSprite) {
        view.pseudo = true;
        view.dump.assign(record + 3, record + size);
        return view;
    }
    view.has_header = read_sprite_header(record, size, view.header);
    // Lets kind_word name the kind even of a record too short for its header.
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

std::string view_columns(const SpriteView& view) {
    char text[128];
    std::snprintf(text, sizeof text, "%-11s %-9s %-11s %7zu", kind_word(view).c_str(), size_word(view).c_str(),
                  offsets_word(view).c_str(), view.bytes);
    return text;
}

std::string sprite_table_header() {
    char text[64];
    // The widths must match those of view_columns and sprite_line, or the headings no longer stand
    // over their columns.
    std::snprintf(text, sizeof text, "%-6s %-11s %-9s %-11s %7s", "sprite", "kind", "size", "offsets", "bytes");
    return text;
}

std::string sprite_line(int64_t number, const SpriteView& view) {
    std::string line = std::to_string(number);
    // The maximum keeps a number of seven digits whole, where a plain resize to six would cut it.
    line.resize(std::max<size_t>(line.size(), 6), ' ');
    line += " " + view_columns(view);
    if (!view.pseudo && !view.reason.empty()) line += " cannot be drawn: " + view.reason;
    return line;
}
