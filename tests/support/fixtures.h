#pragma once

// The tests' own files beyond the shared writers: sample sprites, the fields a
// corruption aims at, expected merges and self-contained executables.

#include <cstddef>
#include <string>
#include <vector>

#include "sprite_files.h"

// A sprite of varied kind and content, the same for the same seed.
Bytes sample_sprite(unsigned seed);
// `count` sample sprites, seeded from `seed` on.
std::vector<Bytes> sample_records(unsigned count, unsigned seed = 0);
// Sample sprites enough that the tail after the first few is long enough for the
// parallel walk (over 4 MiB), made once.
constexpr unsigned kLongTailRecords = 170000;
const std::vector<Bytes>& long_tail_records();

// The offsets in `grf_file(records)` that hold sizes, info bytes, first chunk codes and the
// terminator rather than pixel data: where a corruption tests the walker.
std::vector<size_t> grf_header_fields(const std::vector<Bytes>& records);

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

// On Windows the path made whole in the \\?\ form, which takes paths of any length.
std::filesystem::path long_form(const std::filesystem::path& path);
// Every file and folder below `folder`, hidden ones too, relative to it, with '/'
// between names, sorted.
std::vector<std::string> names_below(const std::string& folder);

Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
