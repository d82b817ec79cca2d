/*
 * Builds benchmark GRF files and patches out of seeded random numbers, so the same arguments give
 * the same bytes on every run. Each sprite record comes from append_sprite, whose draws depend
 * only on the state of the generator passed in. write_workload relies on that: it runs seed 1 once
 * to count the sprites, then again to write them, merging in replacements from a separate seed.
 * The hash it gathers on the way can be compared with hash_file of a patched file, even when no
 * expected copy was written.
 */
#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

// Back-references decode mostly to 3 to 5 bytes or to 15; literal runs are short.
unsigned backref_length(Random& r) {
    // The limits are cumulative percentages: 31 in 100 give 3, the next 16 give 4, then 9 give 5
    // and 15 give 15. The remaining 29 are shared evenly by the twelve other lengths.
    unsigned p = r.below(100);
    if (p < 31) return 3;
    if (p < 47) return 4;
    if (p < 56) return 5;
    if (p < 71) return 15;
    static const unsigned other[] = {1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16};
    return other[r.below(12)];
}

unsigned literal_length(Random& r) {
    unsigned p = r.below(100);
    if (p < 31) return 1;
    if (p < 64) return 2 + r.below(2);
    if (p < 87) return 4 + r.below(4);
    if (p < 97) return 8 + r.below(8);
    // below(113) is at most 112, so the longest literal run is 128.
    return 16 + r.below(113);
}

// Opening empties a file that already exists, and the destructor closes it. A failed open or a
// short write throws, which ends the generation.
struct File {
    std::unique_ptr<FILE, int (*)(FILE*)> f;
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "wb"), &std::fclose) {
        if (!f) throw std::runtime_error("cannot write " + path);
    }
    void put(const Bytes& b) {
        if (std::fwrite(b.data(), 1, b.size(), f.get()) != b.size()) throw std::runtime_error("write failed");
    }
};

}  // namespace

void append_sprite(Random& r, Bytes& out) {
    unsigned kind = r.below(1000);
    if (kind < 60) {  // pseudo-sprite
        // Never zero, because a size field of zero would end the sprite list.
        unsigned size = 1 + r.below(245);
        put16(out, size);
        out.push_back(0xFF);
        for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(r.next()));
        return;
    }
    if (kind < 62) {  // uncompressed real sprite
        unsigned pixels = r.below(300);
        // The size counts the type byte, seven header bytes and the pixels: 300 draws at most 299,
        // giving 307.
        put16(out, 8 + pixels);
        out.push_back(0x03);
        for (unsigned i = 0; i < 7 + pixels; ++i) out.push_back(static_cast<unsigned char>(r.next()));
        return;
    }
    unsigned decoded = r.below(1000) < 3 ? 16 + r.below(32000) : 16 + r.below(850);
    // This is the size after decoding, not the bytes stored, so a reader finds the record's end
    // only by walking the chunks. Decoded data is at most 32015 bytes, which with the 8 still fits
    // 16 bits.
    put16(out, decoded + 8);
    out.push_back(0x01);
    for (int i = 0; i < 7; ++i) out.push_back(static_cast<unsigned char>(r.next()));
    while (decoded > 0) {
        if (r.below(100) < 73) {
            // Clipped so that the chunks add up to exactly the decoded size.
            unsigned len = std::min(backref_length(r), decoded);
            // The length is stored as 16 minus itself: 3 becomes 13, and 13 << 3 with the top bit
            // gives 0xE8 before the low three bits are drawn.
            out.push_back(static_cast<unsigned char>(0x80 | ((16 - len) << 3) | r.below(8)));
            out.push_back(static_cast<unsigned char>(r.next()));
            decoded -= len;
        } else {
            unsigned len = std::min(literal_length(r), decoded);
            // A run of 128 would set the top bit and read as a back-reference, so it is written as
            // 0.
            out.push_back(static_cast<unsigned char>(len == 128 ? 0 : len));
            for (unsigned i = 0; i < len; ++i) out.push_back(static_cast<unsigned char>(r.next()));
            decoded -= len;
        }
    }
}

WorkloadFiles write_workload(const std::string& dir, uint64_t bytes, unsigned patch_sprites, bool hash_only,
                             unsigned highest_number) {
    // The sprite numbers the patch replaces: the file is made first, so count its sprites
    // with a dry run of the same generator.
    WorkloadFiles files;
    {
        Random counter(1);
        Bytes record;
        uint64_t size = 0;
        while (size < bytes) {
            record.clear();
            append_sprite(counter, record);
            size += record.size();
            ++files.sprites;
        }
    }
    const unsigned highest =
        static_cast<unsigned>(std::min<uint64_t>(std::min(highest_number, 65534u), files.sprites - 1));
    // The set drops repeated picks and keeps the numbers ascending, as the single pass below
    // needs. Capping the target at highest + 1 lets the loop end when there are fewer sprites than
    // asked for.
    std::set<unsigned> numbers;
    Random picker(2);
    while (numbers.size() < std::min<unsigned>(patch_sprites, highest + 1)) numbers.insert(picker.below(highest + 1));

    // Must be the seed of the dry run, or the sprite count would not match.
    Random old_sprites(1);
    Random new_sprites(3);
    File grf(dir + "/bench.grf");
    File spt(dir + "/bench.spt");
    std::unique_ptr<File> expected = hash_only ? nullptr : std::make_unique<File>(dir + "/expected.grf");
    Fnv64 hash;

    Bytes header{0xAD, 0x49, 0xFB, 0x67, 1, 0};
    put16(header, static_cast<unsigned>(numbers.size()));
    // The name's length with its closing zero: five letters and one.
    header.push_back(6);
    for (char c : std::string("bench")) header.push_back(static_cast<unsigned char>(c));
    header.push_back(0);
    spt.put(header);

    auto next = numbers.begin();
    Bytes record, replacement;
    for (uint64_t i = 0; i < files.sprites; ++i) {
        record.clear();
        append_sprite(old_sprites, record);
        grf.put(record);
        files.grf_bytes += record.size();
        const Bytes* written = &record;
        if (next != numbers.end() && *next == i) {
            replacement.clear();
            put16(replacement, *next);
            append_sprite(new_sprites, replacement);
            spt.put(replacement);
            // The patch entry starts with the sprite number; the GRF record does not, so those two
            // bytes go.
            replacement.erase(replacement.begin(), replacement.begin() + 2);
            written = &replacement;
            ++next;
        }
        hash.add(written->data(), written->size());
        if (expected) expected->put(*written);
    }
    // Two zero bytes end the records, and four more follow them.
    const Bytes end{0, 0, 0, 0, 0, 0};
    grf.put(end);
    files.grf_bytes += end.size();
    hash.add(end.data(), end.size());
    if (expected) expected->put(end);
    spt.put(Bytes{0, 0, 0, 0});
    files.expected_hash = hash.value;
    return files;
}

void write_listing_patch(const std::string& path, unsigned count) {
    File spt(path);
    Bytes out{0xAD, 0x49, 0xFB, 0x67, 1, 0};
    // The count field has 16 bits, so count must not exceed 65535.
    put16(out, count);
    out.push_back(5);
    for (char c : std::string("list")) out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
    Random r(4);
    for (unsigned i = 0; i < count; ++i) {
        put16(out, i);
        append_sprite(r, out);
    }
    out.insert(out.end(), 4, 0);
    spt.put(out);
}

uint64_t hash_file(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw std::runtime_error("cannot read " + path);
    // The hash advances byte by byte, so reading in 1 MiB blocks gives the same value as adding
    // record by record.
    Fnv64 hash;
    std::vector<unsigned char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) hash.add(buf.data(), n);
    return hash.value;
}
