/*
 * Encodes sprite pictures and plain RGBA pixels as PNG files held in memory. Each public function
 * checks that the pixel count fits the size, creates libpng's two structs and hands them to a row
 * writer, which sets its setjmp point and feeds the rows to libpng. The output comes back through
 * append into the caller's vector. The public function frees the structs whether or not the writer
 * succeeded, and a failure leaves the vector empty.
 */
#include "show/png.h"

#include <png.h>

#include <cstdint>
#include <new>

namespace {

constexpr uint64_t kLargePicture = 1000000;  // pixels
constexpr int kFastestLevel = 1;            // zlib's Z_BEST_SPEED

// libpng's write callback; the vector is the pointer given to png_set_write_fn. An exception must
// not unwind through libpng's C frames, so a failed allocation becomes a libpng error, which lands
// at the row writer's setjmp.
void append(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void no_flush(png_structp) {}

// libpng reports through longjmp, so this frame holds nothing that needs destroying.
bool encode_rows(png_structp png, png_infop info, const SpritePicture& picture, const png_color* colours,
                 int x_offset, int y_offset, std::vector<unsigned char>& out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, append, no_flush);
    // A large picture may come from a few bytes of patch (rows that repeat one short
    // chunk); zlib's fastest level keeps its cost near that of writing it out.
    if (uint64_t{picture.width} * picture.height > kLargePicture) png_set_compression_level(png, kFastestLevel);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    // Entries past the tRNS chunk's end are opaque: one entry makes index 0 alone transparent.
    png_byte transparent = 0;
    png_set_tRNS(png, info, &transparent, 1, nullptr);
    png_set_oFFs(png, info, x_offset, y_offset, PNG_OFFSET_PIXEL);
    // The header chunks go out here, so everything above has to be set before this call, and the
    // rows can only follow it.
    png_write_info(png, info);
    for (unsigned row = 0; row < picture.height; ++row)
        png_write_row(png, picture.pixels.data() + size_t{row} * picture.width);
    png_write_end(png, info);
    return true;
}

}  // namespace

bool encode_png(const SpritePicture& picture, const Palette& palette, int x_offset, int y_offset,
                std::vector<unsigned char>& png) {
    png.clear();
    // The row writer steps through the pixels by width without a bounds check, so the count must
    // match exactly here.
    if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != size_t{picture.width} * picture.height)
        return false;
    png_color colours[256];
    for (unsigned i = 0; i < 256; ++i) colours[i] = {palette[i].red, palette[i].green, palette[i].blue};
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!writer) return false;
    png_infop info = png_create_info_struct(writer);
    const bool encoded = info && encode_rows(writer, info, picture, colours, x_offset, y_offset, png);
    // Also reached after a libpng error, since the row writer then returns false; `info` is null
    // when only its creation failed.
    png_destroy_write_struct(&writer, info ? &info : nullptr);
    if (!encoded) png.clear();
    return encoded;
}

namespace {

bool encode_rgba_rows(png_structp png, png_infop info, unsigned width, unsigned height, const unsigned char* pixels,
                      std::vector<unsigned char>& out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Four bytes a pixel: with a width of 10, row 3 starts at byte 120.
    for (unsigned row = 0; row < height; ++row) png_write_row(png, pixels + size_t{row} * width * 4);
    png_write_end(png, info);
    return true;
}

}  // namespace

bool encode_rgba_png(unsigned width, unsigned height, const std::vector<unsigned char>& pixels,
                     std::vector<unsigned char>& png) {
    png.clear();
    if (width == 0 || height == 0 || pixels.size() != size_t{width} * height * 4) return false;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!writer) return false;
    png_infop info = png_create_info_struct(writer);
    const bool encoded = info && encode_rgba_rows(writer, info, width, height, pixels.data(), png);
    png_destroy_write_struct(&writer, info ? &info : nullptr);
    if (!encoded) png.clear();
    return encoded;
}
