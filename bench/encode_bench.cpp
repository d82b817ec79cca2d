// Encoding a real-size file's pictures into records, as mendrite-diff does for a folder:
// the time on one core for every picture, kept as chunks and as chunked rows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sprite/encode.h"
#include "sprite/record_format.h"
#include "workload.h"

namespace {

// A picture as a game's sprites are drawn: a shape on transparency, filled with areas of
// one colour, shading and dithered texture, edges in a darker colour.
SpritePicture drawn_picture(Random& random) {
    SpritePicture picture;
    picture.width = 8 + random.below(120);
    picture.height = 8 + random.below(90);
    picture.pixels.assign(size_t{picture.width} * picture.height, 0);
    const unsigned base = 1 + random.below(200);
    const unsigned texture = random.below(4);
    const int cx = static_cast<int>(picture.width) / 2;
    const int cy = static_cast<int>(picture.height) / 2;
    for (unsigned y = 0; y < picture.height; ++y) {
        for (unsigned x = 0; x < picture.width; ++x) {
            const int dx = static_cast<int>(x) - cx;
            const int dy = static_cast<int>(y) - cy;
            // A diamond, as a tile seen from above.
            const int edge =
                std::abs(dx) * static_cast<int>(picture.height) + std::abs(dy) * static_cast<int>(picture.width);
            const int limit = cx * static_cast<int>(picture.height);
            if (edge > limit) continue;
            unsigned index = base + (y * 4 / picture.height);
            if (edge > limit - static_cast<int>(picture.width + picture.height)) index = base + 5;
            if (texture > 0 && random.below(8) < texture) index += random.below(3);
            picture.pixels[size_t{y} * picture.width + x] = static_cast<unsigned char>(1 + index % 255);
        }
    }
    return picture;
}

}  // namespace

int main() {
    Random random(7);
    std::vector<SpritePicture> pictures;
    size_t pixels = 0;
    while (pixels < (4u << 20)) {
        pictures.push_back(drawn_picture(random));
        pixels += pictures.back().pixels.size();
    }
    EncodeTables tables;
    std::vector<unsigned char> record;
    for (const unsigned info : {0x01u, 0x09u, 0x03u}) {
        size_t written = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const SpritePicture& picture : pictures) {
            if (encode_sprite(picture, info, -4, 7, tables, record).problem != EncodeProblem::none) return 1;
            written += record.size();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%zu pictures, %.2f MiB of pixels, info 0x%02X (%s): %.3f s, %.1f MiB/s, records %.2f MiB\n",
                    pictures.size(), static_cast<double>(pixels) / (1 << 20), info, pixel_kind(info), seconds,
                    static_cast<double>(pixels) / (1 << 20) / seconds, static_cast<double>(written) / (1 << 20));
    }
    return 0;
}
