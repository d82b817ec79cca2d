#include "sprite/scan.h"

#include <array>

namespace {

constexpr unsigned kPseudoSprite = 0xFF;
constexpr unsigned kUncompressed = 0x02;
constexpr size_t kFixedFields = 3 + 7;  // size, info and the sprite header

// Bytes a chunk takes in the file, worked out from the code alone so that the next
// chunk's place does not wait on a table load.
constexpr size_t chunk_advance(unsigned code) { return code & 0x80 ? 2 : ((code - 1) & 0x7F) + 2; }

constexpr auto kDecoded = [] {
    std::array<unsigned char, 256> lengths{};
    for (unsigned code = 0; code < 256; ++code)
        lengths[code] = static_cast<unsigned char>(code & 0x80 ? 16 - ((code >> 3) & 15) : code ? code : 128);
    return lengths;
}();

}  // namespace

ScannedRecord scan_record(const unsigned char* data, size_t held, size_t at) {
    ScannedRecord r;
    if (at + 2 > held) return r;
    r.size = data[at] | (unsigned{data[at + 1]} << 8);
    if (r.size == 0) {
        r.result = Scan::terminator;
        r.end = at + 2;
        return r;
    }
    if (at + 3 > held) return r;
    const unsigned info = data[at + 2];
    size_t end;
    if (info == kPseudoSprite) {
        end = at + 3 + r.size;
    } else if (info & kUncompressed) {
        end = at + 2 + r.size;
    } else {
        if (r.size < 8) return r;
        unsigned remaining = r.size - 8;
        r.chunked = remaining != 0;
        end = at + kFixedFields;
        while (remaining != 0) {
            if (end >= held) return r;
            const unsigned code = data[end];
            const unsigned length = kDecoded[code];
            end += chunk_advance(code);
            if (remaining < length) return r;
            remaining -= length;
        }
    }
    if (end > held) return r;
    r.result = Scan::record;
    r.end = end;
    return r;
}
