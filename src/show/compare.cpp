#include "show/compare.h"

#include <algorithm>
#include <cstring>

namespace {

bool drawn(const SpriteView& view) { return !view.pseudo && view.reason.empty(); }

}  // namespace

SpriteChanges compare_sprites(const unsigned char* record, size_t size, const SpriteView& view,
                              const unsigned char* old_record, size_t old_size, const SpriteView& old) {
    SpriteChanges changes;
    if (size == old_size && std::memcmp(record, old_record, size) == 0) {
        changes.none = true;
        return changes;
    }
    if (view.pseudo != old.pseudo) {
        changes.pseudo = true;
        return changes;
    }
    if (view.pseudo) {
        if (size != old_size) {
            changes.length = true;
            return changes;
        }
        changes.bytes_counted = true;
        for (size_t i = 3; i < size; ++i) changes.bytes += record[i] != old_record[i];
        return changes;
    }
    changes.kind = kind_word(view) != kind_word(old);
    if (view.has_header && old.has_header) {
        changes.size = view.header.width != old.header.width || view.header.height != old.header.height;
        changes.offsets = view.header.x_offset != old.header.x_offset || view.header.y_offset != old.header.y_offset;
    }
    if (drawn(view) && drawn(old) && view.picture.width == old.picture.width &&
        view.picture.height == old.picture.height) {
        changes.pixels_counted = true;
        for (size_t i = 0; i < view.picture.pixels.size(); ++i)
            changes.pixels += view.picture.pixels[i] != old.picture.pixels[i];
        changes.same_picture = changes.pixels == 0 && !changes.size && !changes.offsets;
    }
    return changes;
}

std::string changes_words(const SpriteChanges& changes) {
    if (changes.none) return "none";
    std::vector<std::string> words;
    if (changes.kind) words.push_back("kind");
    if (changes.size) words.push_back("size");
    if (changes.offsets) words.push_back("offsets");
    if (changes.pixels_counted && changes.pixels > 0) words.push_back(std::to_string(changes.pixels) + " pixels");
    if (changes.bytes_counted) words.push_back(std::to_string(changes.bytes) + " bytes");
    if (changes.length) words.push_back("length");
    if (changes.pseudo) words.push_back("pseudo");
    if (changes.same_picture) words.push_back("same picture");
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

bool changes_shown(const SpriteChanges& changes) {
    return !changes.none && !(changes.same_picture && !changes.kind);
}

RgbaPicture changes_picture(const SpritePicture& old, const SpritePicture& replacement, const Palette& palette) {
    RgbaPicture out;
    out.width = std::max(old.width, replacement.width);
    out.height = std::max(old.height, replacement.height);
    out.pixels.assign(size_t{out.width} * out.height * 4, 0);
    const auto index_at = [](const SpritePicture& picture, unsigned x, unsigned y) -> int {
        if (x >= picture.width || y >= picture.height) return -1;  // not part of it
        return picture.pixels[size_t{y} * picture.width + x];
    };
    for (unsigned y = 0; y < out.height; ++y)
        for (unsigned x = 0; x < out.width; ++x) {
            const int before = index_at(old, x, y);
            const int after = index_at(replacement, x, y);
            unsigned char* pixel = &out.pixels[(size_t{y} * out.width + x) * 4];
            if (before != after) {
                std::memcpy(pixel, kChangedColour, 3);
                pixel[3] = 255;
            } else if (before > 0) {
                // Washed out towards white, so that the changed colour stands out on any sprite.
                const Rgb& colour = palette[static_cast<size_t>(before)];
                pixel[0] = static_cast<unsigned char>((colour.red * 2 + 255 * 3) / 5);
                pixel[1] = static_cast<unsigned char>((colour.green * 2 + 255 * 3) / 5);
                pixel[2] = static_cast<unsigned char>((colour.blue * 2 + 255 * 3) / 5);
                pixel[3] = 255;
            }
        }
    return out;
}
