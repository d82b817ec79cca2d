#pragma once

// Small writers for the files the example and the tests use: sprite records of every
// kind, GRF files and SPT patches, written byte by byte from the formats.

#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes& b);
Bytes le16(unsigned value);
Bytes bytes_of(const std::string& text);

// Sprite records.
Bytes pseudo_sprite(const Bytes& data);
Bytes uncompressed_sprite(const Bytes& header7, const Bytes& pixels, unsigned info = 0x02);
// A literal chunk: its code and its bytes (1 to 128 of them).
Bytes literal(const Bytes& data);
// A back-reference chunk decoding to `length` (1 to 16) bytes.
Bytes backref(unsigned length, unsigned char low = 0x21);
// A compressed real sprite whose chunks decode to `decoded` bytes; the size field is
// decoded + 8 unless given.
Bytes compressed_sprite(const Bytes& header7, const Bytes& chunks, unsigned decoded, unsigned info = 0x01);
Bytes compressed_sprite_with_size(unsigned size, const Bytes& header7, const Bytes& chunks, unsigned info = 0x01);
// A GRF file: the records, the two-byte terminator and four trailing bytes.
Bytes grf_file(const std::vector<Bytes>& records, const Bytes& trailer = Bytes{0, 0, 0, 0});

struct Entry {
    unsigned number;
    Bytes record;
};

// The source-name field with its NUL.
Bytes name_field(const std::string& name);
Bytes spt_section(const Bytes& name, const std::vector<Entry>& entries, unsigned version = 1);
Bytes spt_file(const std::vector<Bytes>& sections, const Bytes& end_mark = Bytes{0, 0, 0, 0});

// Paths are UTF-8 here, as the programs take them on every system.
std::filesystem::path native_path(const std::string& path);
std::string utf8_of(const std::filesystem::path& path);

void write_file(const std::string& path, const Bytes& data);
