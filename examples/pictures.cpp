/*
 * Turns drawings made of characters into palette indices and encodes pictures as sprite records. A
 * drawing goes through picture_from_art, and picture_sprite then lays its pixels out, either
 * plainly or through row_runs, before storing them raw or through compress_chunks. Layout comes
 * before compression, so the chunks of a row-by-row sprite cover its offset table as well as its
 * runs. Nothing is remembered between calls, and the house drawings share only constant tables.
 */
#include "pictures.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

// A character's place in keys is its place in indices: with the keys GbL, b takes the second
// index. The first row sets the width that the others must match, and no rows give a picture of 0
// by 0.
Picture picture_from_art(const std::vector<std::string>& rows, const std::string& keys, const Bytes& indices) {
    Picture picture;
    picture.height = static_cast<unsigned>(rows.size());
    picture.width = rows.empty() ? 0 : static_cast<unsigned>(rows.front().size());
    for (const std::string& row : rows) {
        if (row.size() != picture.width) throw std::invalid_argument("rows of one width");
        for (const char c : row) {
            const size_t key = keys.find(c);
            if (c != '.' && key == std::string::npos) throw std::invalid_argument("a character without an index");
            picture.pixels.push_back(c == '.' ? 0 : indices.at(key));
        }
    }
    return picture;
}

Picture solid_picture(unsigned width, unsigned height, unsigned char index) {
    return Picture{width, height, Bytes(size_t{width} * height, index)};
}

// Negative offsets are written in two's complement: -8 becomes 0xFFF8, stored as F8 FF. The height
// has a single byte, so it must not exceed 255.
Bytes sprite_header(unsigned width, unsigned height, int x, int y) {
    return Bytes{static_cast<unsigned char>(height)} + le16(width) + le16(static_cast<unsigned>(x) & 0xFFFF) +
           le16(static_cast<unsigned>(y) & 0xFFFF);
}

Bytes back_reference(unsigned length, unsigned distance) {
    if (length < 1 || length > 16 || distance > 2047) throw std::invalid_argument("back-reference");
    // The length is stored as 16 minus itself, and the top three bits of the distance share its
    // byte. Length 3 at distance 300 gives 0x80 | 13 << 3 | 1, which is E9, and then 2C.
    return Bytes{static_cast<unsigned char>(0x80 | ((16 - length) << 3) | (distance >> 8)),
                 static_cast<unsigned char>(distance & 0xFF)};
}

// Greedy: at each position it takes the longest match among the 2047 bytes before it, and bytes
// without a useful match wait in pending for the next literal.
Bytes compress_chunks(const Bytes& data) {
    Bytes chunks;
    Bytes pending;
    auto flush = [&] {
        if (!pending.empty()) chunks = chunks + literal(pending);
        pending.clear();
    };
    for (size_t at = 0; at < data.size();) {
        size_t best_length = 0;
        size_t best_distance = 0;
        for (size_t distance = 1; distance <= std::min<size_t>(at, 2047); ++distance) {
            size_t length = 0;
            // The match may run past the position it started from, into bytes it produces itself.
            // Seven equal bytes become a literal of one and a back-reference of length 6 at
            // distance 1.
            while (length < 16 && at + length < data.size() && data[at + length] == data[at + length - distance])
                ++length;
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
            }
        }
        // A back-reference takes two bytes, so a match of two would save nothing. The pending
        // bytes precede the match and must be written first.
        if (best_length >= 3) {
            flush();
            chunks = chunks + back_reference(static_cast<unsigned>(best_length), static_cast<unsigned>(best_distance));
            at += best_length;
        } else {
            pending.push_back(data[at++]);
            if (pending.size() == 128) flush();
        }
    }
    flush();
    return chunks;
}

Bytes row_runs(const Picture& picture) {
    if (picture.width > 256) throw std::invalid_argument("run columns are bytes");
    Bytes offsets;
    Bytes runs;
    // Offsets count from the start of the table, which holds two bytes a row. With two rows the
    // first offset is 4, and if that row is one run of 3 pixels, the second is 4 + 2 + 3 = 9.
    const size_t table = 2 * size_t{picture.height};
    for (unsigned y = 0; y < picture.height; ++y) {
        offsets = offsets + le16(static_cast<unsigned>(table + runs.size()));
        std::vector<std::pair<unsigned, Bytes>> row;
        for (unsigned x = 0; x < picture.width;) {
            if (picture.at(x, y) == 0) {
                ++x;
                continue;
            }
            Bytes run;
            const unsigned column = x;
            while (x < picture.width && picture.at(x, y) != 0 && run.size() < 127) run.push_back(picture.at(x++, y));
            row.emplace_back(column, run);
        }
        // Each row needs a run to carry the last-run flag, so a fully transparent one is written
        // as 80 00.
        if (row.empty()) row.emplace_back(0, Bytes{});
        for (size_t i = 0; i < row.size(); ++i) {
            const bool last = i + 1 == row.size();
            runs.push_back(static_cast<unsigned char>(row[i].second.size() | (last ? 0x80 : 0)));
            runs.push_back(static_cast<unsigned char>(row[i].first));
            runs = runs + row[i].second;
        }
    }
    return offsets + runs;
}

Bytes picture_sprite(const Picture& picture, Keeping keeping, int x, int y) {
    const Bytes header = sprite_header(picture.width, picture.height, x, y);
    const bool rows = keeping == Keeping::chunk_rows || keeping == Keeping::raw_rows;
    const Bytes data = rows ? row_runs(picture) : picture.pixels;
    switch (keeping) {
    case Keeping::raw: return uncompressed_sprite(header, data, 0x03);
    case Keeping::raw_rows: return uncompressed_sprite(header, data, 0x0B);
    // The size passed on is that of the data before compression, not of the chunks.
    case Keeping::chunks: return compressed_sprite(header, compress_chunks(data), static_cast<unsigned>(data.size()), 0x01);
    case Keeping::chunk_rows:
        return compressed_sprite(header, compress_chunks(data), static_cast<unsigned>(data.size()), 0x09);
    }
    throw std::invalid_argument("keeping");
}

namespace {
// DOS palette indices: roof browns and reds, grey, wall beige, blue glass, door browns,
// yellow light, greens.
// Constants, not objects built at start-up: other files' start-up draws with them.
constexpr char kHouseKeys[] = "kgwbBrRdDyGL";
// Matched to kHouseKeys by position, so the two must change together.
constexpr unsigned char kHouseIndices[] = {61, 6, 37, 62, 150, 182, 180, 108, 110, 67, 208, 209};

Picture house(char roof, char roof_dark);

std::vector<std::string> house_art(char roof, char roof_dark) {
    std::vector<std::string> art{
        "......XXXX......",
        ".....XXXXXX.....",
        "....XXXXXXXX....",
        "...XXXXXXXXXX...",
        "..YYYYYYYYYYYY..",
        "..wwwwwwwwwwww..",
        "..wBBwwwwwwBBw..",
        "..wBywwwwwwByw..",
        "..wwwwwddwwwww..",
        "..wwwwwdDwwwww..",
        "..gggggdDggggg..",
        "GGGGGGGGGGGGGGGG",
    };
    for (auto& row : art)
        for (char& c : row) {
            // X and Y are not in kHouseKeys, and picture_from_art would throw on one left in
            // place.
            if (c == 'X') c = roof;
            if (c == 'Y') c = roof_dark;
        }
    return art;
}

Picture house(char roof, char roof_dark) {
    return picture_from_art(house_art(roof, roof_dark), kHouseKeys,
                            Bytes(std::begin(kHouseIndices), std::end(kHouseIndices)));
}
}  // namespace

Picture house_picture() { return house('b', 'k'); }

Picture house_picture_red_roof() { return house('r', 'R'); }

// The letters have their own indices here: b is 108, while in the house it is 62. The fourth row
// makes two runs, 10 pixels from column 1 and 3 from column 12.
Picture tree_picture() {
    return picture_from_art(
        {
            ".....GG.........",
            "...GGGGGG.......",
            "..GGGLGGGG...G..",
            ".GGGGGGLGGG.GGG.",
            "..GGGGGGGG...G..",
            "....GbbG....b...",
            ".....bb.....b...",
            "................",
            ".....bb....GGG..",
        },
        "GbL", Bytes{208, 108, 209});
}
