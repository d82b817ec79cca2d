// Writes the seed corpora of the fuzz targets, made by the test fixture writers.
#include <filesystem>
#include <string>

#include "harness.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string root = argv[1];
    for (const char* target : {"fuzz_list", "fuzz_merge_grf", "fuzz_merge_patch"})
        std::filesystem::create_directories(root + "/" + target);
    auto put = [&](const char* target, const std::string& name, const Bytes& data) {
        write_file(root + "/" + target + "/" + name, data);
    };
    const auto records = fixed_grf_records();
    const Bytes two_sections =
        spt_file({spt_section(name_field("tiles"), {{0, sample_sprite(30)}, {9, sample_sprite(31)}}),
                  spt_section(name_field("tiles"), {{4, sample_sprite(32)}}, 0)});
    for (const char* target : {"fuzz_list", "fuzz_merge_patch"}) {
        put(target, "one-section", fixed_patch());
        put(target, "two-sections", two_sections);
        put(target, "every-kind", spt_file({spt_section(name_field("tiles"),
                                                        {{2, pseudo_sprite({1, 2, 3})},
                                                         {5, uncompressed_sprite(Bytes(7, 1), {4, 5})},
                                                         {7, compressed_sprite(Bytes(7, 2), literal(Bytes(128, 3)) +
                                                                                                backref(16) + backref(1),
                                                                               145)}})}));
        put(target, "no-entries", spt_file({spt_section(name_field("tiles"), {})}));
    }
    put("fuzz_merge_grf", "ten-sprites", grf_file(records));
    put("fuzz_merge_grf", "with-trailer", grf_file(records, {1, 2, 3, 4}));
    put("fuzz_merge_grf", "five-sprites", grf_file({records.begin(), records.begin() + 5}));
    return 0;
}
