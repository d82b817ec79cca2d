#include "patch/self_contained.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "patch/section.h"
#include "os/handle.h"

namespace {
constexpr size_t kElfMarkerOffset = 9;
constexpr size_t kDosMarkerOffset = 28;

}  // namespace

size_t marker_block_offset(const unsigned char* head) {
    return std::memcmp(head, kElfMagic, sizeof kElfMagic) == 0 ? kElfMarkerOffset : kDosMarkerOffset;
}

int64_t marker_start(unsigned a, unsigned b) { return static_cast<int64_t>(a) << (b % 32); }

MarkerStart marker_start_for(int64_t image_size) {
    MarkerStart best{0, 0};
    int64_t best_start = -1;
    for (unsigned b = 0; b < 32; ++b) {
        int64_t unit = int64_t{1} << b;
        int64_t a = (image_size + unit - 1) / unit;
        if (a == 0) a = 1;
        if (a > 255) continue;
        if (best_start < 0 || a * unit < best_start) {
            best = {static_cast<unsigned>(a), b};
            best_start = a * unit;
        }
    }
    return best;
}

void place_marker(unsigned char* image, MarkerStart start) {
    unsigned char* block = image + marker_block_offset(image);
    block[0] = 'K';
    block[1] = 'W';
    block[2] = static_cast<unsigned char>(start.a);
    block[3] = static_cast<unsigned char>(start.b);
}

std::optional<int64_t> detect_self_contained(const std::string& executable_path) {
    FileHandle file = open_for_reading(executable_path);
    if (!file) return std::nullopt;
    const int fd = file.get();
    unsigned char head[4];
    unsigned char marker[4];
    unsigned char magic[4];
    if (!read_at(fd, head, sizeof head, 0)) return std::nullopt;
    if (!read_at(fd, marker, sizeof marker, static_cast<int64_t>(marker_block_offset(head)))) return std::nullopt;
    if (marker[0] != 'K' || marker[1] != 'W') return std::nullopt;
    int64_t start = marker_start(marker[2], marker[3]);
    if (!read_at(fd, magic, sizeof magic, start) || get_u32(magic) != kSptMagic) return std::nullopt;
    return start;
}

bool carries_mendrite_mark(const unsigned char* image, size_t size) {
    // Made at run time, through a volatile that the compiler cannot see through, so that
    // no constant of this program is the mark.
    static volatile unsigned char flip = 0xFF;
    unsigned char mark[sizeof kMarkComplement];
    for (size_t i = 0; i < sizeof mark; ++i) mark[i] = static_cast<unsigned char>(kMarkComplement[i] ^ flip);
    const unsigned char* end = image + size;
    return std::search(image, end, std::boyer_moore_horspool_searcher(mark, mark + sizeof mark)) != end;
}
