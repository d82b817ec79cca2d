/*
 * Turns palette indices into RGBA bytes and has libpng compress them into the caller's vector.
 * encode_png checks the picture and owns the pixel buffer and the libpng structs; encode_rows
 * makes the calls that can jump out on an error, and append gathers the output.
 */
#include "show/png.h"

#include <png.h>

#include <new>

namespace {

void append(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        // A C++ exception must not unwind through libpng's C frames; this jumps to the setjmp in
        // encode_rows instead.
        png_error(png, "out of memory");
    }
}

void no_flush(png_structp) {}

// libpng reports through longjmp, so this frame holds nothing that needs destroying.
bool encode_rows(png_structp png, png_infop info, const SpritePicture& picture, const unsigned char* rgba,
                 std::vector<unsigned char>& out) {
    // Set before the calls below, since an error in them comes back here with a non-zero value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t{picture.width} * 4;
    for (unsigned row = 0; row < picture.height; ++row) png_write_row(png, rgba + row * stride);
    png_write_end(png, info);
    return true;
}

}  // namespace

bool encode_png(const SpritePicture& picture, const Palette& palette, std::vector<unsigned char>& png) {
    png.clear();
    // The exact pixel count keeps the row pointers in encode_rows inside the buffer.
    if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != size_t{picture.width} * picture.height)
        return false;
    std::vector<unsigned char> rgba(picture.pixels.size() * 4);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const unsigned index = picture.pixels[i];
        const Rgb colour = palette[index];
        rgba[4 * i] = colour.red;
        rgba[4 * i + 1] = colour.green;
        rgba[4 * i + 2] = colour.blue;
        rgba[4 * i + 3] = index == 0 ? 0 : 255;
    }
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!writer) return false;
    png_infop info = png_create_info_struct(writer);
    const bool encoded = info && encode_rows(writer, info, picture, rgba.data(), png);
    // The writer is freed even when info could not be made.
    png_destroy_write_struct(&writer, info ? &info : nullptr);
    // An error midway can leave part of a file in the vector.
    if (!encoded) png.clear();
    return encoded;
}
