#pragma once

// A deterministic GRF workload shaped like real sprite sets: mostly compressed sprites
// of a few hundred bytes, whose chunks are a few bytes each.

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

private:
    uint64_t state_;
};

// Appends one sprite record to `out`.
void append_sprite(Random& random, Bytes& out);

// A streaming hash of file contents, to check files too large to keep twice.
struct Fnv64 {
    uint64_t value = 0xCBF29CE484222325ull;
    void add(const unsigned char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) value = (value ^ data[i]) * 0x100000001B3ull;
    }
};

struct WorkloadFiles {
    uint64_t sprites = 0;      // records in the GRF file
    uint64_t grf_bytes = 0;
    uint64_t expected_hash = 0;  // of the patched file
};

// Writes dir/bench.grf of about `bytes`, dir/bench.spt replacing `patch_sprites` sprites
// spread over numbers 0 to `highest` (at most 65534), and dir/expected.grf (unless
// `hash_only`), the file a correct merge produces.
WorkloadFiles write_workload(const std::string& dir, uint64_t bytes, unsigned patch_sprites, bool hash_only,
                             unsigned highest = 65534);

// Writes a patch of `count` new sprites numbered from 0 on.
void write_listing_patch(const std::string& path, unsigned count);

uint64_t hash_file(const std::string& path);
