#pragma once

// The sprite record's layout, as every walk, scan and decoder of records reads it.

#include <array>
#include <cstddef>

// The info byte: a pseudo-sprite's, or a real sprite's bits.
constexpr unsigned kPseudoSprite = 0xFF;
constexpr unsigned kUncompressed = 0x02;  // stored as is, not as a chunk stream
constexpr unsigned kRowStored = 0x08;     // pixels kept row by row, as runs

constexpr unsigned kSpriteHeader = 7;  // bytes after the info byte of a real sprite
// The size field of the smallest compressed real sprite: its info byte and header. Below
// it the chunk stream's length would wrap.
constexpr unsigned kSmallestRealSprite = 1 + kSpriteHeader;
// Where a real sprite's pixel data begins: after the size field, the info byte and the header.
constexpr size_t kRealSpriteStart = 2 + kSmallestRealSprite;
// The longest chunk: a code byte and 128 literal bytes.
constexpr size_t kLongestChunk = 129;
// The chunk code's bit of a back-reference; a literal run's code is its length, 0 for 128.
constexpr unsigned kBackReference = 0x80;

// How far a chunk reaches in the file: a back-reference is its code and one byte, a
// literal run its code and the run. The next chunk's place waits on this, so it is
// worked out from the code without a second load.
constexpr unsigned chunk_advance(unsigned code) { return code & kBackReference ? 2 : ((code - 1) & 0x7F) + 2; }

// How many bytes each chunk code decodes to.
constexpr auto kDecodedLength = [] {
    std::array<unsigned char, 256> lengths{};
    for (unsigned code = 0; code < 256; ++code)
        lengths[code] = static_cast<unsigned char>(code & kBackReference ? 16 - ((code >> 3) & 15) : code ? code : 128);
    return lengths;
}();

// The most file bytes a record can take: a compressed sprite of the largest size whose
// every chunk costs two bytes for one decoded, and the chunk by which a malformed one
// overruns. With this much ahead in a stream's buffer, a record is walked where it lies.
constexpr size_t kLongestRecordWindow = kRealSpriteStart + 2 * (65535 - kSmallestRealSprite) + kLongestChunk;

// A row-stored sprite's decoded bytes: an offset (u16) per row, then each row's runs, each
// a byte of its length and flag, a byte of its column, then its pixels.
constexpr unsigned kLastRun = 0x80;    // the flag of a row's last run
constexpr unsigned kRunLength = 0x7F;  // the length

// What a GRF file holds after its sprite stream's terminator.
constexpr unsigned char kGrfTrailer[4] = {0, 0, 0, 0};
