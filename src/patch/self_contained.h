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
