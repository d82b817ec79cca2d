// Writes the seed corpora of the fuzz targets, made by the test fixture writers.
#include <filesystem>
#include <string>

#include "harness.h"
#include "pictures.h"

// Needs exactly one argument, the folder that holds the corpora, and ends with status 2 otherwise.
// Each seed is built in memory and handed to put, whose first argument must be one of the folders
// made at the start.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string root = argv[1];
    // Missing parents are made and folders already there are accepted, so the same root can be
    // used again.
    for (const char* target : {"fuzz_list", "fuzz_merge_grf", "fuzz_merge_patch", "fuzz_diff", "fuzz_pixels"})
        std::filesystem::create_directories(root + "/" + target);
    auto put = [&](const char* target, const std::string& name, const Bytes& data) {
        write_file(root + "/" + target + "/" + name, data);
    };
    const auto records = fixed_grf_records();
    // Both sections name tiles, so a merge that applies both changes one file twice, while
    // check_merge still expects the backup to hold the file from before the first.
    const Bytes two_sections =
        spt_file({spt_section(name_field("tiles"), {{0, sample_sprite(30)}, {9, sample_sprite(31)}}),
                  spt_section(name_field("tiles"), {{4, sample_sprite(32)}}, 0)});
    for (const char* target : {"fuzz_list", "fuzz_merge_patch"}) {
        put(target, "one-section", fixed_patch());
        put(target, "two-sections", two_sections);
        // One entry for each way of storing a record. The compressed one decodes to 128 literal
        // bytes and copies of 16 and 1, hence the 145 given as its size.
        put(target, "every-kind", spt_file({spt_section(name_field("tiles"),
                                                        {{2, pseudo_sprite({1, 2, 3})},
                                                         {5, uncompressed_sprite(Bytes(7, 1), {4, 5})},
                                                         {7, compressed_sprite(Bytes(7, 2), literal(Bytes(128, 3)) +
                                                                                                backref(16) + backref(1),
                                                                               145)}})}));
        // A section with a name and no entries, the empty case of the entry loop.
        put(target, "no-entries", spt_file({spt_section(name_field("tiles"), {})}));
    }
    put("fuzz_merge_grf", "ten-sprites", grf_file(records));
    put("fuzz_merge_grf", "with-trailer", grf_file(records, {1, 2, 3, 4}));
    put("fuzz_merge_grf", "five-sprites", grf_file({records.begin(), records.begin() + 5}));

    // fuzz_diff: edits of the fixed records (even first byte), and raw pairs split where
    // the next two bytes say (odd).
    put("fuzz_diff", "unchanged", {0, 0});
    put("fuzz_diff", "replaced-first-and-last", {0, 0, 0, 0, 40, 0, 9, 41});
    put("fuzz_diff", "byte-flipped", {0, 0, 1, 4, 77});
    put("fuzz_diff", "inserted", {0, 0, 2, 5, 12});
    put("fuzz_diff", "other-tails", {0, 0x1D, 0, 3, 50});
    const Bytes old_grf = grf_file(records);
    // One record fewer than the old file, so diff_pair finds one walk ending before the other,
    // counts the rest and refuses the pair.
    const Bytes new_grf = grf_file({records.begin(), records.begin() + 9});
    // The leading 1 is the odd byte that selects a raw pair; the length of `a` follows, low byte
    // first, so 300 is stored as 44, 1. Two bytes hold at most 65535, so `a` must not be longer.
    auto raw = [](const Bytes& a, const Bytes& b) {
        return Bytes{1, static_cast<unsigned char>(a.size() & 0xFF), static_cast<unsigned char>(a.size() >> 8)} + a +
               b;
    };
    put("fuzz_diff", "raw-identical", raw(old_grf, old_grf));
    put("fuzz_diff", "raw-fewer", raw(old_grf, new_grf));
    // Each record differs from its counterpart: the pseudo sprite in its last byte, the
    // uncompressed one in the extra argument, the compressed one in length, 2 + 16 = 18 against 2
    // + 15 = 17.
    put("fuzz_diff", "raw-every-kind",
        raw(grf_file({pseudo_sprite({1, 2}), uncompressed_sprite(Bytes(7, 1), {3}),
                      compressed_sprite(Bytes(7, 2), literal({4, 5}) + backref(16), 18)}),
            grf_file({pseudo_sprite({1, 3}), uncompressed_sprite(Bytes(7, 1), {3}, 0x06),
                      compressed_sprite(Bytes(7, 2), literal({4, 5}) + backref(15), 17)})));

    // fuzz_pixels: one record each, in every way of keeping pixels.
    put("fuzz_pixels", "house-chunks", picture_sprite(house_picture(), Keeping::chunks, -8, -11));
    put("fuzz_pixels", "house-raw", picture_sprite(house_picture(), Keeping::raw));
    put("fuzz_pixels", "tree-chunk-rows", picture_sprite(tree_picture(), Keeping::chunk_rows));
    put("fuzz_pixels", "tree-raw-rows", picture_sprite(tree_picture(), Keeping::raw_rows));
    // One literal byte, then 16 copied from a distance of 1: the copy reads bytes it has itself
    // just written. 1 + 16 = 17 fills the 17 by 1 picture.
    put("fuzz_pixels", "overlapping-copy",
        compressed_sprite(sprite_header(17, 1, 0, 0), literal({7}) + back_reference(16, 1), 17));
    put("fuzz_pixels", "pseudo", pseudo_sprite({1, 2, 3}));
    return 0;
}
