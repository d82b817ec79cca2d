#pragma once

// Multi-byte fields of GRF and SPT files are little-endian.

#include <cstdint>

inline unsigned get_u16(const unsigned char* p) { return p[0] | (unsigned{p[1]} << 8); }
inline uint32_t get_u32(const unsigned char* p) { return get_u16(p) | (uint32_t{get_u16(p + 2)} << 16); }

inline void put_u16(unsigned char* out, unsigned value) {
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}
