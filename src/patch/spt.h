#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sprite/stream.h"

constexpr uint32_t kSptMagic = 0x67FB49AD;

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

inline uint32_t get_u32(const unsigned char* p) { return get_u16(p) | (uint32_t{get_u16(p + 2)} << 16); }

// Works through every section of the patch file; returns the exit status of a completed run.
int process_patch_file(int argc, char** argv);

// `patch` stands just after a section's magic.
void apply_section(InStream& patch, const std::optional<std::string>& grf_path, TransferBuffers& buffers);

// Reads the sprite number that begins each entry.
inline unsigned read_sprite_number(InStream& patch) { return get_u16(in_take(patch, 2, 1)); }
