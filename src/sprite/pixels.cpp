/*
 * Turns one real sprite's record into a block of palette indices, width times height.
 * decode_sprite reads the header, then fills a buffer sized from the header's size field, either
 * by a plain copy or through decode_chunks. Those bytes are the pixels themselves or, in a
 * row-stored sprite, runs that place_rows spreads over the picture. Failures travel back as text,
 * and the picture is then left empty.
 */
#include "sprite/pixels.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sprite/little_endian.h"
#include "sprite/record_format.h"

namespace {

std::string format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The chunk stream of `data` decoded into `out` (its size is what the stream must give).
std::string decode_chunks(const unsigned char* data, size_t available, std::vector<unsigned char>& out) {
    const size_t total = out.size();
    size_t in = 0;
    size_t done = 0;
    while (done < total) {
        if (in >= available) return "its chunk stream ends early";
        const unsigned code = data[in++];
        const size_t length = kDecodedLength[code];
        // Checked before either kind of copy, so `done` never passes `total` and the subtraction
        // cannot wrap. With 100 bytes left, code 0, a run of 128, is refused.
        if (length > total - done) return "a chunk decodes past its size";
        if (code & kBackReference) {
            if (in >= available) return "its chunk stream ends early";
            // The code's low three bits are the top of an 11-bit distance: code 0x81 followed by
            // 0x05 copies 16 bytes from 261 back.
            const size_t distance = ((code & 7u) << 8) | data[in++];
            if (distance == 0) return "a back-reference has distance 0";
            if (distance > done) return "a back-reference reaches before the first byte";
            // One byte at a time: a copy that overlaps what it writes repeats bytes.
            for (size_t i = 0; i < length; ++i, ++done) out[done] = out[done - distance];
        } else {
            if (length > available - in) return "its chunk stream ends early";
            std::memcpy(out.data() + done, data + in, length);
            in += length;
            done += length;
        }
    }
    return {};
}

std::string place_rows(const std::vector<unsigned char>& data, SpritePicture& picture) {
    const size_t size = data.size();
    const unsigned width = picture.width;
    // Makes the offset reads in the loop below fit. Offsets count from the start of `data`, not
    // from the end of the offset table.
    if (size < 2 * size_t{picture.height})
        return format("its %u row offsets do not fit in its %u decoded bytes", picture.height,
                      static_cast<unsigned>(size));
    for (unsigned row = 0; row < picture.height; ++row) {
        size_t at = get_u16(&data[2 * size_t{row}]);
        if (at >= size)
            return format("row %u begins at %u, outside its %u decoded bytes", row, static_cast<unsigned>(at),
                          static_cast<unsigned>(size));
        // Each run takes at least its two leading bytes, so a row without a last-run flag still
        // ends, at the size check.
        for (bool last = false; !last;) {
            if (size - at < 2) return format("row %u has a run outside its %u decoded bytes", row, static_cast<unsigned>(size));
            const unsigned length = data[at] & kRunLength;
            const unsigned column = data[at + 1];
            last = (data[at] & kLastRun) != 0;
            at += 2;
            if (length > size - at)
                return format("row %u has a run outside its %u decoded bytes", row, static_cast<unsigned>(size));
            // Keeps the copy within its own row: at width 20, a run of 6 from column 15 would end
            // at 21 and is refused.
            if (column + length > width) return format("row %u has a run past its width of %u", row, width);
            std::copy_n(data.data() + at, length, picture.pixels.data() + size_t{row} * width + column);
            at += length;
        }
    }
    return {};
}

}  // namespace

bool read_sprite_header(const unsigned char* record, size_t size, SpriteHeader& header) {
    if (size < kRealSpriteStart) return false;
    header.size = get_u16(record);
    header.info = record[2];
    header.height = record[3];
    header.width = get_u16(record + 4);
    // Offsets are signed: 0xFFFF reads as -1.
    header.x_offset = static_cast<int16_t>(get_u16(record + 6));
    header.y_offset = static_cast<int16_t>(get_u16(record + 8));
    return true;
}

const char* pixel_kind(unsigned info) {
    if (info & kUncompressed) return info & kRowStored ? "raw+rows" : "raw";
    return info & kRowStored ? "chunks+rows" : "chunks";
}

std::string decode_sprite(const unsigned char* record, size_t size, SpritePicture& picture) {
    picture = SpritePicture{};
    SpriteHeader header;
    if (!read_sprite_header(record, size, header)) return "its record is too short for a sprite header";
    // Must come before the bit tests: 0xFF has both the uncompressed and the row-stored bit set.
    if (header.info == kPseudoSprite) return "it is a pseudo-sprite";
    // Without this the buffer size below would wrap; a size field of exactly 8 gives an empty
    // buffer.
    if (header.size < kSmallestRealSprite) return "its size is below its header's";
    std::vector<unsigned char> data(header.size - (kSmallestRealSprite));
    const unsigned char* body = record + kRealSpriteStart;
    const size_t available = size - kRealSpriteStart;
    if (header.info & kUncompressed) {
        if (available < data.size()) return "its pixel data is cut off";
        std::copy(body, body + data.size(), data.begin());
    } else if (std::string reason = decode_chunks(body, available, data); !reason.empty()) {
        return reason;
    }

    if (header.width == 0 || header.height == 0) return "it has no pixels";
    const size_t area = size_t{header.width} * header.height;
    // Row-stored data may be shorter than the area, since its runs can leave out undrawn pixels.
    // Otherwise bytes beyond the area are ignored.
    if (!(header.info & kRowStored) && data.size() < area)
        return format("its %u bytes of pixels are fewer than %ux%u", static_cast<unsigned>(data.size()), header.width,
                      header.height);
    picture.width = header.width;
    picture.height = header.height;
    // The zeros remain wherever no run draws.
    picture.pixels.assign(area, 0);
    std::string reason;
    if (header.info & kRowStored)
        reason = place_rows(data, picture);
    else
        std::copy_n(data.begin(), area, picture.pixels.begin());
    // place_rows may have filled some rows before it failed.
    if (!reason.empty()) picture = SpritePicture{};
    return reason;
}
