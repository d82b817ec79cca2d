#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A self-contained patch is the tool's executable with a marker block and the patch
// body appended. The block is "KW", a byte A and a shift B; the body starts at
// A << (B mod 32).

// An ELF executable's first four bytes.
constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// Where the marker block sits in an executable that begins with `head` (at least 4
// bytes): in the ELF identification's padding, or in the DOS header's reserved words.
size_t marker_block_offset(const unsigned char* head);

int64_t marker_start(unsigned a, unsigned b);

struct MarkerStart {
    unsigned a;
    unsigned b;
};

// The smallest start A << B at or past the end of an image of `image_size` bytes.
MarkerStart marker_start_for(int64_t image_size);

// Writes the marker block into an executable image of at least 32 bytes.
void place_marker(unsigned char* image, MarkerStart start);

// Where the patch appended to the executable starts; none when it carries no patch.
std::optional<int64_t> detect_self_contained(const std::string& executable_path);

// Every build of mendrite carries a mark in its image, by which mendrite-pack tells a
// mendrite from any other program without running it. Kept here as the complement of
// each byte: a program that looks for the mark must not carry it.
constexpr unsigned char kMarkComplement[] = {
    0x92, 0x9A, 0x91, 0x9B, 0x8D, 0x96, 0x8B, 0x9A, 0xDF, 0x9A, 0x87, 0x9A,
    0x9C, 0x8A, 0x8B, 0x9E, 0x9D, 0x93, 0x9A, 0xDF, 0x92, 0x9E, 0x8D, 0x94,
    0xFF, 0xA2, 0xF9, 0x17, 0xF3, 0x80, 0x1F, 0x9D, 0x13, 0x1F, 0x8A, 0x51,
    0x3D, 0x8A, 0x30, 0x00,
};

// Whether an executable's image holds the mark.
bool carries_mendrite_mark(const unsigned char* image, size_t size);
