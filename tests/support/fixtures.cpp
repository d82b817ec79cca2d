#include "fixtures.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "os/identity.h"

Bytes sample_sprite(unsigned seed) {
    unsigned state = seed * 2654435761u + 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345;
        // The low bits of such a generator repeat quickly, bit 0 merely alternating, so a byte is
        // taken from bits 16 to 23.
        return static_cast<unsigned char>(state >> 16);
    };
    Bytes header7;
    for (int i = 0; i < 7; ++i) header7.push_back(next());
    // Neighbouring seeds cover the three kinds: 0 is pseudo, 1 uncompressed, 2 chunked. The seven
    // header bytes are drawn before this, so they use up values even for a pseudo sprite.
    switch (seed % 3) {
    case 0: {
        Bytes data(1 + seed % 40);
        for (auto& b : data) b = next();
        return pseudo_sprite(data);
    }
    case 1: {
        // Never empty: a seed that reaches this case leaves 1 modulo 3, so seed % 30 runs from 1
        // to 28.
        Bytes pixels(seed % 30);
        for (auto& b : pixels) b = next();
        return uncompressed_sprite(header7, pixels, 0x02 | (seed & 0x04));
    }
    default: {
        Bytes chunks;
        unsigned decoded = 0;
        for (unsigned i = 0; i < 1 + seed % 9; ++i) {
            if (next() & 1) {
                unsigned length = 1 + next() % 16;
                // The length is drawn in a statement of its own: argument evaluation order is
                // unspecified, and two draws in one call could change the sprite between
                // compilers.
                chunks = chunks + backref(length, next());
                decoded += length;
            } else {
                Bytes data(1 + next() % (i == 3 ? 128 : 6));
                for (auto& b : data) b = next();
                chunks = chunks + literal(data);
                decoded += static_cast<unsigned>(data.size());
            }
        }
        return compressed_sprite(header7, chunks, decoded);
    }
    }
}

std::vector<size_t> grf_header_fields(const std::vector<Bytes>& records) {
    std::vector<size_t> fields;
    size_t offset = 0;
    for (const auto& record : records) {
        fields.insert(fields.end(), {offset, offset + 1, offset + 2});
        // Index 10 follows two size bytes, the info byte and seven header bytes. With a 5-byte
        // pseudo record and then a 20-byte chunked one, the result is 0, 1, 2, 5, 6, 7, 15 and the
        // terminator at 25, 26.
        if (record.size() > 10 && (record[2] & 2) == 0 && record[2] != 0xFF) fields.push_back(offset + 10);
        offset += record.size();
    }
    fields.insert(fields.end(), {offset, offset + 1});
    return fields;
}

std::vector<Bytes> sample_records(unsigned count, unsigned seed) {
    std::vector<Bytes> records;
    for (unsigned i = 0; i < count; ++i) records.push_back(sample_sprite(seed + i));
    return records;
}

const std::vector<Bytes>& long_tail_records() {
    static const std::vector<Bytes> records = sample_records(kLongTailRecords);
    return records;
}

Bytes patch_for(const std::vector<Entry>& entries, const std::string& name) {
    return spt_file({spt_section(name_field(name), entries)});
}

std::vector<size_t> spt_section_fields(const std::string& name, const std::vector<Entry>& entries, size_t offset) {
    std::vector<size_t> fields;
    constexpr size_t kHeaderFields = 9;  // magic, version, count, the name's length
    for (size_t at = 0; at < kHeaderFields; ++at) fields.push_back(offset + at);
    size_t at = offset + kHeaderFields + name_field(name).size();
    for (const auto& entry : entries) {
        // The sprite number, then the record's size field and info byte.
        fields.insert(fields.end(), {at, at + 1, at + 2, at + 3, at + 4});
        // The record's size counts its own size field, so only the two bytes of the number are
        // added: a 12-byte record moves on by 14.
        at += 2 + entry.record.size();
    }
    return fields;
}

Bytes expected_merge(const std::vector<Bytes>& records, const std::vector<Entry>& entries) {
    std::vector<Bytes> merged = records;
    // Whole records are replaced, a later entry winning over an earlier one of the same number;
    // at() throws for a number past the last record.
    for (const auto& entry : entries) merged.at(entry.number) = entry.record;
    return grf_file(merged);
}

size_t marker_block_at(const Bytes& executable) {
    const Bytes elf{0x7F, 'E', 'L', 'F'};
    const bool is_elf = executable.size() >= elf.size() && std::equal(elf.begin(), elf.end(), executable.begin());
    return is_elf ? 9 : 28;
}

Bytes self_contained(const Bytes& executable, const Bytes& body, unsigned a, unsigned b) {
    Bytes out = executable;
    if (out.size() < 32) throw std::invalid_argument("no room for the marker block");
    const size_t block = marker_block_at(out);
    out[block] = 'K';
    out[block + 1] = 'W';
    out[block + 2] = static_cast<unsigned char>(a);
    out[block + 3] = static_cast<unsigned char>(b);
    // Widened to 64 bits before the shift, so a = 3, b = 20 gives 3145728 and large starts keep
    // their high bits.
    auto start = static_cast<size_t>(uint64_t{a} << (b % 32));
    // The resize below would cut the image off at a start inside it; a start equal to the size
    // passes and adds no padding.
    if (start < out.size()) throw std::invalid_argument("patch start inside the executable image");
    out.resize(start, 0);
    return out + body;
}

std::filesystem::path long_form(const std::filesystem::path& path) {
#ifdef _WIN32
    // A path of a share or one in the \\?\ form already is taken as it stands.
    if (path.native().rfind(L"\\\\", 0) == 0) return path;
    return std::filesystem::path(L"\\\\?\\" + std::filesystem::absolute(path).make_preferred().wstring());
#else
    return path;
#endif
}

namespace {
#ifdef _WIN32
// The system's own walk: the C++ library's stops at paths past MAX_PATH under Wine.
void add_names_below(const std::wstring& folder, const std::string& prefix, std::vector<std::string>& names) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string shown = prefix + utf8_of(std::filesystem::path(name));
        names.push_back(shown);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) add_names_below(folder + L"\\" + name, shown + "/", names);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}
#endif
}  // namespace

std::vector<std::string> names_below(const std::string& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    add_names_below(long_form(native_path(folder)).wstring(), "", names);
#else
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).generic_string());
#endif
    std::sort(names.begin(), names.end());
    return names;
}

// An empty file gives empty Bytes; one that cannot be opened throws.
Bytes read_file(const std::string& path) {
    // A path past MAX_PATH reaches the file system only in the \\?\ form.
    std::ifstream in(path.size() < 200 ? native_path(path) : long_form(native_path(path)), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool file_exists(const std::string& path) { return probe_entry(path) == EntryState::present; }
