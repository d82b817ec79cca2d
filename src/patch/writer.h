#pragma once

// Writes SPT patch data: section headers, entries and the end mark.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patch/section.h"
#include "sprite/stream.h"

// The name field holds at most 255 bytes, the name's NUL among them.
constexpr size_t kMaxNameField = 255;
constexpr size_t kMaxSourceName = kMaxNameField - 1;
constexpr size_t kMaxSectionHeader = kNameFieldOffset + kMaxNameField;
constexpr unsigned char kEndMark[4] = {0, 0, 0, 0};

// Encodes a section header around a name field given whole (at most kMaxNameField
// bytes, NUL included or not); returns its size.
size_t encode_section_header(unsigned char* out, unsigned version, unsigned sprite_count, std::string_view name_field);

// A version 1 header for `source_name` (at most kMaxSourceName bytes) and its NUL.
void put_section_header(OutStream& out, unsigned sprite_count, std::string_view source_name);
// One entry: the sprite number, then the record as it stands in its GRF file.
void put_entry(OutStream& out, unsigned number, const unsigned char* record, size_t size);
void put_end_mark(OutStream& out);

// Where the next byte put to `out` lands in its file, for a file written from its start.
inline int64_t out_position(const OutStream& out) { return out.written + static_cast<int64_t>(out.len); }

// Sets the sprite count of the section that begins at `section_start` of the file that
// `out` writes, once the count is known. False with errno set when the file cannot take it.
bool set_sprite_count(OutStream& out, int64_t section_start, unsigned sprite_count);
