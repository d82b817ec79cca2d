#pragma once

// Small writers for the files the tests and the example use: sprite records of every
// kind, GRF streams, SPT sections and files, and self-contained executables.

#include <cstddef>
#include <cstdint>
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
// A sprite of varied kind and content, the same for the same seed.
Bytes sample_sprite(unsigned seed);
// `count` sample sprites, seeded from `seed` on.
std::vector<Bytes> sample_records(unsigned count, unsigned seed = 0);
// Sample sprites enough that the tail after the first few is long enough for the
// parallel walk (over 4 MiB), made once.
constexpr unsigned kLongTailRecords = 170000;
const std::vector<Bytes>& long_tail_records();

// A GRF file: the records, the two-byte terminator and four trailing bytes.
Bytes grf_file(const std::vector<Bytes>& records, const Bytes& trailer = Bytes{0, 0, 0, 0});
// The offsets in that file that hold sizes, info bytes, first chunk codes and the
// terminator rather than pixel data: where a corruption tests the walker.
std::vector<size_t> grf_header_fields(const std::vector<Bytes>& records);

struct Entry {
    unsigned number;
    Bytes record;
};

// The source-name field with its NUL.
Bytes name_field(const std::string& name);
Bytes spt_section(const Bytes& name, const std::vector<Entry>& entries, unsigned version = 1);
Bytes spt_file(const std::vector<Bytes>& sections, const Bytes& end_mark = Bytes{0, 0, 0, 0});
// A patch of one version 1 section of `entries` for the source name.
Bytes patch_for(const std::vector<Entry>& entries, const std::string& name = "tiles");
// The offsets in `spt_section(name_field(name), entries)` that hold the header's fields
// and each entry's number, size and info byte rather than pixel data, from `offset` on.
std::vector<size_t> spt_section_fields(const std::string& name, const std::vector<Entry>& entries,
                                       size_t offset = 0);

// What a merge of `entries` (ascending) into the GRF records must write.
Bytes expected_merge(const std::vector<Bytes>& records, const std::vector<Entry>& entries);

// Where the marker block goes: in the ELF identification's padding, otherwise in the
// DOS header's reserved words.
size_t marker_block_at(const Bytes& executable);
// An executable with the marker block ("KW", a, b) and `body` appended at a << (b mod 32),
// the image padded with zeros.
Bytes self_contained(const Bytes& executable, const Bytes& body, unsigned a, unsigned b);

// Paths are UTF-8 here, as the programs take them on every system.
std::filesystem::path native_path(const std::string& path);
// On Windows the path made whole in the \\?\ form, which takes paths of any length.
std::filesystem::path long_form(const std::filesystem::path& path);
// Every file and folder below `folder`, hidden ones too, relative to it, with '/'
// between names, sorted.
std::vector<std::string> names_below(const std::string& folder);
std::string utf8_of(const std::filesystem::path& path);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
bool file_exists(const std::string& path);
