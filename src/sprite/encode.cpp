#include "sprite/encode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "sprite/record_format.h"

// The cost of a chunk stream is fixed per chunk: a literal run of k bytes takes k + 1, a
// back-reference two, whatever its length. So the shortest stream from each place on is
// found from the end backwards, and at each place only the longest match need be tried:
// the shortest stream from a place is never longer than the one from the place before it
// (drop that place's byte from the first chunk), so a shorter match never leaves less.

namespace {

constexpr unsigned kHashBits = 14;
// The most decoded bytes a record can hold: the size field counts the info byte and the
// header too.
constexpr size_t kMostDecoded = 0xFFFF - kSmallestRealSprite;

uint64_t load(const unsigned char* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Lengths 1 and 2 are their bytes themselves; longer ones a hash of them.
unsigned bucket_of(const unsigned char* p, unsigned length) {
    if (length == 1) return p[0];
    if (length == 2) return unsigned{p[0]} << 8 | p[1];
    const unsigned low = std::min(length, 8u);
    uint64_t key = (load(p) & (~uint64_t{0} >> (64 - 8 * low))) * 0x9E3779B97F4A7C15ull;
    if (length > 8) key = (key ^ (load(p + 8) & (~uint64_t{0} >> (64 - 8 * (length - 8))))) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<unsigned>(key >> (64 - kHashBits));
}

size_t buckets(unsigned length) { return length == 1 ? 256 : length == 2 ? 1 << 16 : size_t{1} << kHashBits; }

// Positions are counted on from picture to picture, so that what the tables hold of
// earlier pictures lies before `base` and is never taken; only when the count would
// run out are they cleared.
void prepare(EncodeTables& t, const unsigned char* data, size_t size) {
    if (t.head[0].empty() || uint64_t{t.base} + size + 1 > std::numeric_limits<uint32_t>::max()) {
        for (unsigned length = 1; length <= kLongestBackReference; ++length)
            t.head[length - 1].assign(buckets(length), 0);
        t.base = 1;
    }
    for (auto& previous : t.previous) previous.resize(size);
    t.padded.assign(data, data + size);
    t.padded.resize(size + kLongestBackReference, 0);
    t.length.resize(size);
    t.distance.resize(size);
    t.cost.resize(size + 1);
    t.step.resize(size);
    t.queue.resize(size + 1);
}

// The longest earlier match (capped at a back-reference's length) at every place, and
// its distance. A match at one place stands at the next, one shorter, so each place
// starts from there. Only a place that shares one more byte than the best so far can
// beat it, and all such places are on the chain of that length: every one found there
// (but for a hash's chance collision) is longer, and moves the search to a longer chain.
void find_matches(size_t size, EncodeTables& t) {
    const unsigned char* data = t.padded.data();
    const uint32_t base = t.base;
    for (size_t i = 0; i < size; ++i) {
        const uint32_t here = base + static_cast<uint32_t>(i);
        auto within_reach = [&](uint32_t at) { return at >= base && here - at <= kFarthestBackReference; };
        const auto cap = static_cast<unsigned>(std::min<size_t>(kLongestBackReference, size - i));
        unsigned best = 0;
        unsigned best_distance = 0;
        if (i > 0 && t.length[i - 1] > 1) {
            best = std::min<unsigned>(t.length[i - 1] - 1u, cap);
            best_distance = t.distance[i - 1];
        }
        unsigned bucket[kLongestBackReference];
        for (unsigned length = 1; length <= cap; ++length) bucket[length - 1] = bucket_of(data + i, length);
        for (bool longer = true; longer && best < cap;) {
            longer = false;
            const unsigned level = best;  // the chain of best + 1 bytes
            for (uint32_t at = t.head[level][bucket[level]]; within_reach(at); at = t.previous[level][at - base]) {
                const unsigned char* from = data + (at - base);
                unsigned n = 0;
                while (n < cap && from[n] == data[i + n]) ++n;
                if (n > best) {
                    best = n;
                    best_distance = here - at;
                    longer = true;
                    break;
                }
            }
        }
        for (unsigned length = 1; length <= cap; ++length) {
            uint32_t& head = t.head[length - 1][bucket[length - 1]];
            t.previous[length - 1][i] = head;
            head = here;
        }
        t.length[i] = static_cast<unsigned char>(best);
        t.distance[i] = static_cast<uint16_t>(best_distance);
    }
}

void put_u16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

bool same_picture(const SpritePicture& a, const SpritePicture& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

}  // namespace

void shortest_chunks(const unsigned char* data, size_t size, EncodeTables& t, std::vector<unsigned char>& out) {
    prepare(t, data, size);
    find_matches(size, t);

    // From the end backwards: the best literal run from i ends at the j (i < j <= i + 128)
    // with the least j + cost[j], kept in a queue of rising keys over that window.
    auto key = [&t](size_t j) { return static_cast<uint64_t>(j) + t.cost[j]; };
    t.cost[size] = 0;
    size_t front = 0;
    size_t back = 0;
    t.queue[back++] = static_cast<uint32_t>(size);
    for (size_t i = size; i-- > 0;) {
        while (t.queue[front] > i + kLongestLiteralRun) ++front;
        const size_t end = t.queue[front];
        auto best = static_cast<uint32_t>(end - i + 1 + t.cost[end]);
        auto step = static_cast<unsigned char>(end - i);
        if (const unsigned length = t.length[i]; length > 0 && 2 + t.cost[i + length] <= best) {
            best = 2 + t.cost[i + length];
            step = 0;
        }
        t.cost[i] = best;
        t.step[i] = step;
        while (back > front && key(t.queue[back - 1]) >= key(i)) --back;
        t.queue[back++] = static_cast<uint32_t>(i);
    }

    out.reserve(out.size() + t.cost[0]);
    for (size_t i = 0; i < size;) {
        if (const unsigned run = t.step[i]; run != 0) {
            out.push_back(static_cast<unsigned char>(run == kLongestLiteralRun ? 0 : run));
            out.insert(out.end(), data + i, data + i + run);
            i += run;
        } else {
            const unsigned length = t.length[i];
            const unsigned distance = t.distance[i];
            out.push_back(static_cast<unsigned char>(0x80 | (kLongestBackReference - length) << 3 | distance >> 8));
            out.push_back(static_cast<unsigned char>(distance & 0xFF));
            i += length;
        }
    }
    t.base += static_cast<uint32_t>(size);
}

EncodeResult row_data(const SpritePicture& picture, std::vector<unsigned char>& out) {
    const unsigned width = picture.width;
    out.assign(2 * size_t{picture.height}, 0);
    for (unsigned row = 0; row < picture.height; ++row) {
        if (out.size() > kMostDecoded) return {EncodeProblem::does_not_fit, 0};
        out[2 * size_t{row}] = static_cast<unsigned char>(out.size() & 0xFF);
        out[2 * size_t{row} + 1] = static_cast<unsigned char>(out.size() >> 8 & 0xFF);
        const unsigned char* pixels = picture.pixels.data() + size_t{row} * width;
        size_t last_run = out.size();
        bool any = false;
        for (unsigned x = 0; x < width;) {
            if (pixels[x] == 0) {
                ++x;
                continue;
            }
            unsigned end = x;
            while (end < width && pixels[end] != 0) ++end;
            for (; x < end;) {
                if (x > kLastRunColumn) return {EncodeProblem::run_column, x};
                const unsigned length = std::min(kLongestRowRun, end - x);
                last_run = out.size();
                out.push_back(static_cast<unsigned char>(length));
                out.push_back(static_cast<unsigned char>(x));
                out.insert(out.end(), pixels + x, pixels + x + length);
                x += length;
                any = true;
            }
        }
        if (!any) {
            // A row with nothing drawn still has its one run, an empty one.
            out.push_back(0);
            out.push_back(0);
        }
        out[last_run] |= 0x80;
    }
    return {};
}

EncodeResult encode_sprite(const SpritePicture& picture, unsigned info, int x_offset, int y_offset,
                           EncodeTables& tables, std::vector<unsigned char>& record) {
    record.clear();
    const size_t area = size_t{picture.width} * picture.height;
    if (picture.width == 0 || picture.height == 0 || picture.height > 0xFF || picture.width > 0xFFFF ||
        picture.pixels.size() != area)
        return {EncodeProblem::does_not_fit, 0};
    constexpr int kLeast = std::numeric_limits<int16_t>::min();
    constexpr int kMost = std::numeric_limits<int16_t>::max();
    if (x_offset < kLeast || x_offset > kMost || y_offset < kLeast || y_offset > kMost)
        return {EncodeProblem::offsets, 0};

    std::vector<unsigned char>& data = tables.data;
    if (info & kRowStored) {
        if (const EncodeResult rows = row_data(picture, data); rows.problem != EncodeProblem::none) return rows;
    } else {
        if (area > kMostDecoded) return {EncodeProblem::does_not_fit, 0};
        data.assign(picture.pixels.begin(), picture.pixels.end());
    }
    if (data.size() > kMostDecoded) return {EncodeProblem::does_not_fit, 0};

    put_u16(record, static_cast<unsigned>(data.size() + kSmallestRealSprite));
    record.push_back(static_cast<unsigned char>(info));
    record.push_back(static_cast<unsigned char>(picture.height));
    put_u16(record, picture.width);
    put_u16(record, static_cast<unsigned>(x_offset) & 0xFFFF);
    put_u16(record, static_cast<unsigned>(y_offset) & 0xFFFF);
    if (info & kUncompressed)
        record.insert(record.end(), data.begin(), data.end());
    else
        shortest_chunks(data.data(), data.size(), tables, record);

    SpritePicture decoded;
    SpriteHeader header;
    if (!decode_sprite(record.data(), record.size(), decoded).empty() || !same_picture(decoded, picture) ||
        !read_sprite_header(record.data(), record.size(), header) || header.info != info ||
        header.x_offset != x_offset || header.y_offset != y_offset) {
        record.clear();
        return {EncodeProblem::decodes_otherwise, 0};
    }
    return {};
}
