/*
 * Lays out sections byte by byte, low byte first, and puts them to a buffered output stream. A
 * section is written as its header, its entries and, after the last section, the end mark; a
 * sprite count not known at the start can be corrected later through set_sprite_count, wherever
 * the header has got to by then.
 */
#include "patch/writer.h"

#include <algorithm>

#include "os/handle.h"

size_t encode_section_header(unsigned char* out, unsigned version, unsigned sprite_count, std::string_view name_field) {
    const uint32_t magic = kSptMagic;
    put_u16(out, magic & 0xFFFF);
    put_u16(out + 2, magic >> 16);
    put_u16(out + kVersionOffset, version);
    put_u16(out + kSpriteCountOffset, sprite_count);
    out[kNameLengthOffset] = static_cast<unsigned char>(name_field.size());
    // An empty field may have no data at all.
    std::copy(name_field.begin(), name_field.end(), out + kNameFieldOffset);
    return kNameFieldOffset + name_field.size();
}

void put_section_header(OutStream& out, unsigned sprite_count, std::string_view source_name) {
    unsigned char field[kMaxNameField];
    std::copy(source_name.begin(), source_name.end(), field);
    // The NUL needs a byte of its own, which is why the name may have 254 bytes and not 255.
    field[source_name.size()] = 0;
    unsigned char header[kMaxSectionHeader];
    size_t size = encode_section_header(header, 1, sprite_count,
                                        std::string_view(reinterpret_cast<char*>(field), source_name.size() + 1));
    out_put(out, header, size);
}

void put_entry(OutStream& out, unsigned number, const unsigned char* record, size_t size) {
    unsigned char field[2];
    put_u16(field, number);
    out_put(out, field, sizeof field);
    out_put(out, record, size);
}

void put_end_mark(OutStream& out) { out_put(out, kEndMark, sizeof kEndMark); }

bool set_sprite_count(OutStream& out, int64_t section_start, unsigned sprite_count) {
    const int64_t at = section_start + static_cast<int64_t>(kSpriteCountOffset);
    // `written` counts the bytes already in the file, so the buffer begins at that offset: a
    // section at 100 has its count at 106, and with 64 bytes written that is buf + 42.
    if (at >= out.written) {
        // Still in the buffer.
        put_u16(out.buf + (at - out.written), sprite_count);
        return true;
    }
    // Flushed first, because the count's second byte may still be in the buffer when its first is
    // in the file. The last seek returns to the end, where later writes must go on.
    if (!out_try_flush(out)) return false;
    unsigned char field[2];
    put_u16(field, sprite_count);
    return seek_to(out.fd, at) && write_all(out.fd, field, sizeof field) == sizeof field && seek_to(out.fd, out.written);
}
