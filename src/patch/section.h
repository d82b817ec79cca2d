#pragma once

// What the section reader and the merge both know of a section: its magic and header,
// the run's buffers, and the sprite number that begins each entry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sprite/little_endian.h"
#include "sprite/stream.h"

constexpr uint32_t kSptMagic = 0x67FB49AD;
// A section header: the magic, the version, the sprite count, the name field's length
// and then the name field.
constexpr size_t kVersionOffset = 4;
constexpr size_t kSpriteCountOffset = 6;
constexpr size_t kNameLengthOffset = 8;
constexpr size_t kNameFieldOffset = 9;

struct SectionHeader {
    unsigned version = 0;
    unsigned sprite_count = 0;
    std::string source_name;
};

// The run's stream buffers, allocated once when the patch file is open.
struct TransferBuffers {
    std::unique_ptr<unsigned char[]> patch;
    std::unique_ptr<unsigned char[]> grf;
    std::unique_ptr<unsigned char[]> temp;
};

// Reads the sprite number that begins each entry.
inline unsigned read_sprite_number(InStream& patch) { return get_u16(in_take(patch, 2, 1)); }
