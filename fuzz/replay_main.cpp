// Without libFuzzer: runs the target once on every file named, or in a folder named.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    size_t replayed = 0;
    // An empty file is replayed too, as size 0 with a data pointer that may be null.
    auto replay = [&](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++replayed;
    };
    for (int i = 1; i < argc; ++i) {
        fs::path path = argv[i];
        if (fs::is_directory(path)) {
            // Subfolders are not entered.
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file()) replay(entry.path());
        } else if (fs::exists(path)) {
            replay(path);
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", replayed);
    // Replaying nothing is a failure, so a mistyped path, which the loop skips silently, or an
    // empty folder does not pass for a good run.
    return replayed > 0 ? 0 : 1;
}
