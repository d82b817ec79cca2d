#pragma once

// The sprite record's layout, as the walker and the in-memory scan both read it.

#include <array>
#include <cstddef>

constexpr unsigned kPseudoSprite = 0xFF;  // info byte of a pseudo-sprite
constexpr unsigned kUncompressed = 0x02;  // info bit of a real sprite stored as is
constexpr unsigned kSpriteHeader = 7;     // bytes after the info byte of a real sprite
// The size field of the smallest compressed real sprite: its info byte and header. Below
// it the chunk stream's length would wrap.
constexpr unsigned kSmallestRealSprite = 1 + kSpriteHeader;
// The longest chunk: a code byte and 128 literal bytes.
constexpr size_t kLongestChunk = 129;

// How far a chunk reaches in the file: a back-reference is its code and one byte, a
// literal run its code and the run. The next chunk's place waits on this, so it is
// worked out from the code without a second load.
constexpr unsigned chunk_advance(unsigned code) { return code & 0x80 ? 2 : ((code - 1) & 0x7F) + 2; }

// How many bytes each chunk code decodes to.
constexpr auto kDecodedLength = [] {
    std::array<unsigned char, 256> lengths{};
    for (unsigned code = 0; code < 256; ++code)
        lengths[code] = static_cast<unsigned char>(code & 0x80 ? 16 - ((code >> 3) & 15) : code ? code : 128);
    return lengths;
}();
