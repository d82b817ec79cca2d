/*
 * Turns a PNG, from memory or from a file, into palette indices and then into a record that can
 * replace an old sprite. map_source drives the reading in stages: the header, libpng's transforms,
 * then the rows, which Mapper copies as indices or looks up by colour. An error inside libpng
 * jumps back to the setjmp of the current stage and leaves its text in Source, which must outlive
 * the reader. The old sprite has to be decoded beforehand, because it settles ties between equal
 * colours and supplies the info byte, and offsets where the PNG has none.
 */
#include "diff/picture.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "os/error.h"
#include "os/handle.h"
#include "sprite/record_format.h"

namespace {

// The most pixel bytes a record holds: the size field counts the info byte and header too.
constexpr size_t kMostDecoded = 0xFFFF - kSmallestRealSprite;
constexpr unsigned kMostRows = 0xFF;
constexpr unsigned kMostColumns = 0xFFFF;

// Where libpng reads from, and what it said when it gave up. libpng reports through
// longjmp, so everything here is plain data: nothing that a jump past would leave undone.
struct Source {
    const unsigned char* data = nullptr;  // the PNG in memory,
    size_t size = 0;
    size_t at = 0;
    // A negative descriptor is what makes on_read take the bytes from memory.
    int fd = -1;  // or in a file
    char error[256] = {};
    // Separate from `error`, because on_error formats this text into that buffer and snprintf must
    // not read from the buffer it writes.
    char read_error[256] = {};
};

// Must not return to libpng, so it ends in a jump to the latest setjmp on this png. The message is
// copied first, cut to 255 characters if longer.
void on_error(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    std::snprintf(source->error, sizeof source->error, "%s", message);
    png_longjmp(png, 1);
}

// Without a handler of our own, libpng would print its warnings to standard error.
void on_warning(png_structp, png_const_charp) {}

// libpng's own reader's words for a file that ends early.
constexpr char kEndsEarly[] = "Read Error";

void on_read(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->fd < 0) {
        // `at` never passes `size`, so the subtraction cannot wrap, whereas `at + count` could.
        if (source->size - source->at < count) png_error(png, kEndsEarly);
        std::memcpy(out, source->data + source->at, count);
        source->at += count;
        return;
    }
    // One read may give fewer bytes than asked for, while libpng expects all of them, so the loop
    // runs until `count` is used up.
    while (count > 0) {
        const long n = read_some(source->fd, out, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            // error_text makes a string and may throw for lack of memory; an exception must not
            // pass through libpng's C frames. The string is gone by the time png_error jumps, so
            // its destructor is not skipped.
            try {
                std::snprintf(source->read_error, sizeof source->read_error, "%s", error_text(error).c_str());
            } catch (...) {
                std::snprintf(source->read_error, sizeof source->read_error, "%s", std::strerror(error));
            }
            png_error(png, source->read_error);
        }
        if (n == 0) png_error(png, kEndsEarly);
        out += n;
        count -= static_cast<size_t>(n);
    }
}

// Owns libpng's two structures. It lives in map_source, outside the functions that are jumped out
// of, so its destructor runs on every return. A null `info` stands for the failure of either
// allocation.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    explicit Reader(Source& source) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
        if (png) info = png_create_info_struct(png);
        if (info) png_set_read_fn(png, &source, on_read);
    }
    ~Reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// read_header fills all but the last two fields, which set_transforms sets. It belongs to
// map_source, so no jump discards it.
struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool has_offsets = false;
    png_int_32 x_offset = 0;
    png_int_32 y_offset = 0;
    bool as_is = false;  // palette indices as they stand; else RGBA, 8 bits a channel
    int passes = 1;
    size_t row_bytes = 0;
};

// Reads up to the pixels: the header and the chunks before them.
bool read_header(png_structp png, png_infop info, const Palette& palette, Header& header) {
    // Each stage sets its own jump target, since jumping into a function that has already returned
    // is undefined.
    if (setjmp(png_jmpbuf(png))) return false;
    // The sizes that do not fit a record get a message of their own, before libpng
    // allocates anything of that size.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    int bit_depth = 0;
    int colour_type = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
    int unit = 0;
    // An oFFs chunk may also count in micrometres; those offsets are read but has_offsets stays
    // false, so they are not used.
    if (png_get_oFFs(png, info, &header.x_offset, &header.y_offset, &unit) && unit == PNG_OFFSET_PIXEL)
        header.has_offsets = true;
    png_colorp colours = nullptr;
    int count = 0;
    if (colour_type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &colours, &count) && count > 0 &&
        count <= static_cast<int>(palette.size())) {
        // Holds until one entry differs. A PNG with 16 colours equal to the palette's first 16
        // keeps its indices; if entry 3 differs, the whole picture is matched by colour instead.
        header.as_is = true;
        for (int i = 0; i < count; ++i) {
            const Rgb& ours = palette[static_cast<size_t>(i)];
            if (colours[i].red != ours.red || colours[i].green != ours.green || colours[i].blue != ours.blue)
                header.as_is = false;
        }
    }
    return true;
}

// libpng's transforms: an indexed picture in the chosen palette's colours as one index a
// byte, anything else as RGBA of 8 bits a channel.
bool set_transforms(png_structp png, png_infop info, Header& header) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (header.as_is) {
        // Depths of 1, 2 and 4 bits pack several pixels in a byte; this spreads them to one each.
        png_set_packing(png);
    } else {
        // Together these four bring every kind of PNG to the four bytes a pixel that map_row steps
        // by: palette and low-depth grey expanded, 16 bits scaled to 8, grey made RGB, and opaque
        // alpha added where there is none.
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    // Has to precede png_read_update_info, after which the row size reflects the transforms. Gives
    // 7 passes for an interlaced picture, else 1.
    header.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Colours to indices, pixel by pixel.
struct Mapper {
    const Palette& palette;
    const PictureSettings& settings;
    const OldSprite& old;
    bool as_is = false;
    SpritePicture& out;
    // The palette's entries by colour, then index.
    std::array<std::pair<uint32_t, unsigned char>, 256> by_colour{};
    long long misses = 0;
    unsigned first_x = 0;
    unsigned first_y = 0;
    uint32_t first_colour = 0;
    // Keys have 24 bits, so this start value equals none of them and the first lookup does the
    // search.
    uint32_t nearest_colour = 0xFFFFFFFF;  // the last colour looked up as nearest
    unsigned char nearest_index = 0;

    Mapper(const PictureSettings& s, const OldSprite& o, bool indices, SpritePicture& picture)
        : palette(*s.palette), settings(s), old(o), as_is(indices), out(picture) {
        // Pairs sort by colour and then by index, so entries that share a colour lie together,
        // lowest index first; map_row relies on both.
        for (unsigned i = 0; i < 256; ++i) by_colour[i] = {key(palette[i]), static_cast<unsigned char>(i)};
        std::sort(by_colour.begin(), by_colour.end());
    }

    static uint32_t key(const Rgb& colour) {
        return uint32_t{colour.red} << 16 | uint32_t{colour.green} << 8 | colour.blue;
    }

    // Least squared distance in RGB, at most 3 * 255 * 255 = 195075. Index 0 is left out, and the
    // strict comparison gives a tie to the lowest index: 10,10,10 is 12 away from both 8,8,8 and
    // 12,12,12, and the earlier entry wins. Remembering the last colour spares the search in runs
    // of one colour.
    unsigned char nearest(uint32_t colour) {
        if (colour == nearest_colour) return nearest_index;
        const int red = static_cast<int>(colour >> 16);
        const int green = static_cast<int>(colour >> 8 & 0xFF);
        const int blue = static_cast<int>(colour & 0xFF);
        int best = -1;
        for (unsigned i = 1; i < 256; ++i) {
            const int dr = red - palette[i].red;
            const int dg = green - palette[i].green;
            const int db = blue - palette[i].blue;
            const int distance = dr * dr + dg * dg + db * db;
            if (best < 0 || distance < best) {
                best = distance;
                nearest_index = static_cast<unsigned char>(i);
            }
        }
        nearest_colour = colour;
        return nearest_index;
    }

    // The old sprite's index at x,y; -1 beyond it.
    int old_index(unsigned x, unsigned y) const {
        const SpritePicture& p = old.picture;
        // -1 equals no palette index, so a pixel outside the old sprite has no say in a tie.
        return x < p.width && y < p.height ? p.pixels[size_t{y} * p.width + x] : -1;
    }

    void map_row(unsigned y, const unsigned char* row) {
        unsigned char* pixels = out.pixels.data() + size_t{y} * out.width;
        if (as_is) {
            std::copy_n(row, out.width, pixels);
            return;
        }
        for (unsigned x = 0; x < out.width; ++x, row += 4) {
            // Alpha is reduced to two states: 127 gives index 0 whatever the colour, 128 is
            // matched as if opaque.
            if (row[3] < 128) {
                pixels[x] = 0;
                continue;
            }
            const uint32_t colour = uint32_t{row[0]} << 16 | uint32_t{row[1]} << 8 | row[2];
            // Only the colours are compared, so the 0 in the searched pair does not matter and the
            // range takes in all indices of that colour.
            const auto [from, to] =
                std::equal_range(by_colour.begin(), by_colour.end(), std::pair<uint32_t, unsigned char>{colour, 0},
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            if (from != to) {
                // Indices that share the colour: the old sprite's where it is one of them (so a
                // transparent pixel flattened to index 0's colour stays transparent), else the
                // lowest but 0, which only a colour of index 0's alone takes.
                const int was = old_index(x, y);
                const auto drawn = from->second == 0 && from + 1 != to ? from + 1 : from;
                pixels[x] = drawn->second;
                // With the colour at 0, 5 and 9, `drawn` is 5; an old index of 9 gives 9, one of 0
                // gives 0, and one of 7 leaves 5.
                for (auto it = from; it != to; ++it)
                    if (it->second == was) pixels[x] = it->second;
                continue;
            }
            if (misses++ == 0) {
                first_x = x;
                first_y = y;
                first_colour = colour;
            }
            // Without `nearest` the 0 only fills the place: map_source rejects the picture once
            // there is a miss.
            pixels[x] = settings.nearest ? nearest(colour) : 0;
        }
    }
};

bool read_pixels(png_structp png, const Header& header, unsigned char* rows, Mapper& mapper) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Interlaced pictures come in passes over the whole picture; others a row at a time.
    const bool whole = header.passes > 1;
    for (int pass = 0; pass < header.passes; ++pass)
        for (png_uint_32 y = 0; y < header.height; ++y) {
            // Each pass adds its pixels to the rows left by earlier passes, so an interlaced
            // picture needs all its rows kept and is mapped after the last pass.
            unsigned char* row = whole ? rows + y * header.row_bytes : rows;
            png_read_row(png, row, nullptr);
            if (!whole) mapper.map_row(y, row);
        }
    if (whole)
        for (png_uint_32 y = 0; y < header.height; ++y) mapper.map_row(y, rows + y * header.row_bytes);
    // Reads on to the end of the PNG, so a file cut off after its pixels fails too.
    png_read_end(png, nullptr);
    return true;
}

std::string map_source(const std::string& path, Source& source, const PictureSettings& settings, const OldSprite& old,
                       PictureScratch& scratch, MappedPicture& mapped) {
    mapped = MappedPicture{};
    Reader reader(source);
    if (!reader.info) return formatted("Can't read %s: %s\n", path.c_str(), "out of memory");
    Header header;
    if (!read_header(reader.png, reader.info, *settings.palette, header))
        return formatted("Can't read %s: %s\n", path.c_str(), source.error);
    // Widened before multiplying: the limits set above allow sides of up to 2^31 - 1, whose
    // product needs 62 bits.
    const size_t area = size_t{header.width} * header.height;
    // The pixel limit is waived for row-stored sprites, leaving it to encode_sprite whether the
    // record fits. 300x255 is 76500 pixels: refused here for other sprites, passed on for those.
    if (header.height > kMostRows || header.width > kMostColumns ||
        (!(old.header.info & kRowStored) && area > kMostDecoded))
        return formatted("%s: a sprite of %ux%u pixels does not fit in a record\n", path.c_str(),
                         static_cast<unsigned>(header.width), static_cast<unsigned>(header.height));
    if (!set_transforms(reader.png, reader.info, header))
        return formatted("Can't read %s: %s\n", path.c_str(), source.error);
    const size_t pixel_bytes = header.as_is ? 1 : 4;
    // map_row reads exactly this many bytes from a row, and the buffer is sized by row_bytes, so
    // the two must agree.
    if (header.row_bytes != header.width * pixel_bytes)
        return formatted("Can't read %s: %s\n", path.c_str(), "its rows are not of the size its header gives");
    scratch.rows.resize(header.row_bytes * (header.passes > 1 ? header.height : 1));
    mapped.picture.width = header.width;
    mapped.picture.height = header.height;
    // Sized before any row is mapped, as map_row writes straight into it. The checks above keep it
    // to 255 * 65535 pixels at most.
    mapped.picture.pixels.assign(area, 0);
    Mapper mapper(settings, old, header.as_is, mapped.picture);
    if (!read_pixels(reader.png, header, scratch.rows.data(), mapper)) {
        mapped = MappedPicture{};
        return formatted("Can't read %s: %s\n", path.c_str(), source.error);
    }
    // Tested only after all rows, so that the message can count every such pixel.
    if (mapper.misses > 0 && !settings.nearest) {
        const std::string message = formatted(
            "%s: %lld pixels have colours that are not in the palette, the first at %u,%u (#%06x); "
            "--nearest maps them to the nearest\n",
            path.c_str(), mapper.misses, mapper.first_x, mapper.first_y, mapper.first_colour);
        mapped = MappedPicture{};
        return message;
    }
    mapped.nearest_pixels = mapper.misses;
    mapped.has_offsets = header.has_offsets;
    mapped.x_offset = header.x_offset;
    mapped.y_offset = header.y_offset;
    return {};
}

}  // namespace

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf, which only measures, uses up `args`; the second needs a list of its
    // own.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    // The extra byte is for the terminator, which lands on the one the string already has. A
    // negative size from a format error leaves the text empty.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string map_png(const std::string& path, const unsigned char* png, size_t size, const PictureSettings& settings,
                    const OldSprite& old, PictureScratch& scratch, MappedPicture& mapped) {
    Source source;
    source.data = png;
    source.size = size;
    return map_source(path, source, settings, old, scratch, mapped);
}

std::string map_png_file(const std::string& path, const PictureSettings& settings, const OldSprite& old,
                         PictureScratch& scratch, MappedPicture& mapped) {
    mapped = MappedPicture{};
    // Source only borrows the descriptor, so the handle has to stay open until map_source returns.
    FileHandle file = open_for_reading(path);
    if (!file) return formatted("Can't open %s: %s\n", path.c_str(), error_text(errno).c_str());
    Source source;
    source.fd = file.get();
    return map_source(path, source, settings, old, scratch, mapped);
}

OldSprite old_sprite(const unsigned char* record, size_t size) {
    OldSprite old;
    // When the header cannot be read, the info byte after the two-byte size field is still kept,
    // because the new record is encoded by it.
    if (!read_sprite_header(record, size, old.header) && size >= 3) old.header.info = record[2];
    // A non-empty result is an error message; a partly decoded picture is dropped, so that it
    // neither settles ties nor counts as unchanged.
    if (!decode_sprite(record, size, old.picture).empty()) old.picture = SpritePicture{};
    return old;
}

std::string picture_record(const std::string& path, const MappedPicture& mapped, const OldSprite& old,
                           PictureScratch& scratch, std::vector<unsigned char>& record) {
    record.clear();
    const int x = mapped.has_offsets ? mapped.x_offset : old.header.x_offset;
    const int y = mapped.has_offsets ? mapped.y_offset : old.header.y_offset;
    const SpritePicture& picture = mapped.picture;
    // An old sprite that could not be drawn never counts as the same, so a record is made for it
    // even if nothing was edited. Changed offsets alone also call for a new record.
    if (!old.picture.pixels.empty() && picture.width == old.picture.width && picture.height == old.picture.height &&
        picture.pixels == old.picture.pixels && x == old.header.x_offset && y == old.header.y_offset)
        return {};
    const EncodeResult result = encode_sprite(picture, old.header.info, x, y, scratch.tables, record);
    switch (result.problem) {
        case EncodeProblem::none:
            return {};
        case EncodeProblem::does_not_fit:
            return formatted("%s: a sprite of %ux%u pixels does not fit in a record\n", path.c_str(), picture.width,
                             picture.height);
        case EncodeProblem::run_column:
            return formatted("%s: a sprite stored row by row cannot start a run at column %u\n", path.c_str(),
                             result.column);
        case EncodeProblem::offsets:
            return formatted("%s: its offsets %d,%d do not fit in a sprite, which holds -32768 to 32767\n",
                             path.c_str(), x, y);
        // Leaves the switch for the message below it.
        case EncodeProblem::decodes_otherwise:
            break;
    }
    return formatted("%s: the record made of it does not decode back to it\n", path.c_str());
}
