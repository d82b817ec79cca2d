/*
 * Builds sprite records, GRF files and SPT patches as byte vectors and writes them to disk. The
 * record functions put a size and an info byte before their data, and grf_file or spt_section
 * joins finished records without looking inside them. Sizes and numbers go through le16, low byte
 * first, which keeps only 16 bits.
 */
#include "sprite_files.h"

#include <fstream>
#include <stdexcept>

// The left side is taken by value, so a chain of + goes on growing one temporary instead of
// copying it at each step.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace {
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
}  // namespace

Bytes le16(unsigned value) { return {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)}; }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The size counts the data alone, without the 0xFF. Empty data would start the record with the two
// zero bytes that end the records in grf_file.
Bytes pseudo_sprite(const Bytes& data) { return le16(static_cast<unsigned>(data.size())) + Bytes{0xFF} + data; }

Bytes uncompressed_sprite(const Bytes& header7, const Bytes& pixels, unsigned info) {
    return le16(static_cast<unsigned>(1 + header7.size() + pixels.size())) + Bytes{static_cast<unsigned char>(info)} +
           header7 + pixels;
}

Bytes literal(const Bytes& data) {
    if (data.empty() || data.size() > 128) throw std::invalid_argument("literal of 1 to 128 bytes");
    // A count of 128 would set the 0x80 bit that marks a back-reference, so it is written as 0.
    return Bytes{static_cast<unsigned char>(data.size() == 128 ? 0 : data.size())} + data;
}

Bytes backref(unsigned length, unsigned char low) {
    if (length < 1 || length > 16) throw std::invalid_argument("back-reference of 1 to 16 bytes");
    // The low three bits of low also serve as the distance's high bits: 0x21 gives distance 0x121,
    // or 289.
    return Bytes{static_cast<unsigned char>(0x80 | ((16 - length) << 3) | (low & 7)), low};
}

Bytes compressed_sprite_with_size(unsigned size, const Bytes& header7, const Bytes& chunks, unsigned info) {
    return le16(size) + Bytes{static_cast<unsigned char>(info)} + header7 + chunks;
}

Bytes compressed_sprite(const Bytes& header7, const Bytes& chunks, unsigned decoded, unsigned info) {
    // The 8 stands for the info byte and the seven header bytes, so 64 decoded bytes give 72,
    // however short the chunks are.
    return compressed_sprite_with_size(decoded + 8, header7, chunks, info);
}

Bytes grf_file(const std::vector<Bytes>& records, const Bytes& trailer) {
    Bytes out;
    for (const auto& record : records) append(out, record);
    return out + Bytes{0, 0} + trailer;
}

Bytes name_field(const std::string& name) { return bytes_of(name) + Bytes{0}; }

// The section header: the magic number, the version, the sprite count, the name
// field's length and the field.
Bytes spt_section(const Bytes& name, const std::vector<Entry>& entries, unsigned version) {
    // The length has one byte and includes the NUL: tiles is stored with length 6.
    if (name.size() > 255) throw std::invalid_argument("name field of at most 255 bytes");
    Bytes out = Bytes{0xAD, 0x49, 0xFB, 0x67} + le16(version) + le16(static_cast<unsigned>(entries.size())) +
                Bytes{static_cast<unsigned char>(name.size())} + name;
    for (const auto& entry : entries) {
        append(out, le16(entry.number));
        append(out, entry.record);
    }
    return out;
}

Bytes spt_file(const std::vector<Bytes>& sections, const Bytes& end_mark) {
    Bytes out;
    for (const auto& section : sections) append(out, section);
    return out + end_mark;
}

std::filesystem::path native_path(const std::string& path) {
#ifdef _WIN32
    // A plain std::string would be read in the system's code page on Windows, and char8_t marks
    // the text as UTF-8.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
    return path;
#endif
}

std::string utf8_of(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

void write_file(const std::string& path, const Bytes& data) {
    // Without binary mode, Windows would write each 0x0A byte as two bytes.
    std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}
