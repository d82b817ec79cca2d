#pragma once

// Sprite records made from pictures of palette indices: what decode_sprite reads, made
// in the shortest form the record's way of keeping its pixels allows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sprite/pixels.h"

// Longest run of pixels in a row-stored sprite: the run's length is 7 bits.
constexpr unsigned kLongestRowRun = 0x7F;
// A run's column is a byte.
constexpr unsigned kLastRunColumn = 255;
constexpr unsigned kLongestBackReference = 16;
constexpr unsigned kFarthestBackReference = 2047;
constexpr unsigned kLongestLiteralRun = 128;

// The match finder's and the shortest-stream search's scratch, kept from one picture to
// the next so that a run of pictures allocates once and clears nothing between them.
// Earlier places are found by the bytes that begin there: for each length from 1 to 16,
// chains of the places whose first bytes of that length have the same hash.
struct EncodeTables {
    // Positions are counted on from picture to picture.
    uint32_t base = 0;
    // Per length: where each hash last began, and the chains of earlier places.
    std::vector<uint32_t> head[kLongestBackReference];
    std::vector<uint32_t> previous[kLongestBackReference];
    // The bytes, and a back-reference's length of zeros after them.
    std::vector<unsigned char> padded;
    // The longest match at each place, and how far back it lies.
    std::vector<unsigned char> length;
    std::vector<uint16_t> distance;
    // The shortest stream from each place on, and what it starts with: 0 a match, else a
    // literal run of that length; the literal runs' ends the search weighs.
    std::vector<uint32_t> cost;
    std::vector<unsigned char> step;
    std::vector<uint32_t> queue;
    // The decoded bytes of the record being made.
    std::vector<unsigned char> data;
};

// Appends to `out` the shortest chunk stream that decodes to `data`.
void shortest_chunks(const unsigned char* data, size_t size, EncodeTables& tables, std::vector<unsigned char>& out);

enum class EncodeProblem {
    none,
    does_not_fit,       // over 255 rows, over 65535 columns, or too many decoded bytes for the size field
    run_column,         // a row-stored run would start past column 255: `column`
    offsets,            // the offsets do not fit the header's 16 bits
    decodes_otherwise,  // the record made does not decode to the picture: a fault of the encoder
};

struct EncodeResult {
    EncodeProblem problem = EncodeProblem::none;
    unsigned column = 0;
};

// The row-by-row form of the picture's pixels: a 16-bit offset per row, then each row's
// runs of non-transparent pixels.
EncodeResult row_data(const SpritePicture& picture, std::vector<unsigned char>& out);

// The whole record of a real sprite (size field to last byte) for the picture, kept as
// `info` says, into `record`. The record is decoded again and must give the picture back.
EncodeResult encode_sprite(const SpritePicture& picture, unsigned info, int x_offset, int y_offset,
                           EncodeTables& tables, std::vector<unsigned char>& record);
