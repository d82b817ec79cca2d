/*
 * Decodes PNG bytes held in memory in two separate ways, so a test can look at what a viewer would
 * show and at what the file stores. One path lets libpng's simplified API convert everything to
 * RGBA; the other drives the low-level API through a read callback over a cursor and keeps
 * palette, offsets and samples unconverted. Both clear the result first and return false on
 * failure, when the result may be partly filled.
 */
#include "png_read.h"

#include <png.h>

#include <cstring>

bool read_png(const Bytes& file, DecodedPng& decoded) {
    decoded = DecodedPng{};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    decoded.width = image.width;
    decoded.height = image.height;
    // The file's own form, read from its header before libpng converts it.
    if (file.size() >= 26) {
        // The signature takes 8 bytes, the IHDR length and type 8 more, and width and height
        // another 8, which puts the bit depth at 24 and the colour type at 25.
        decoded.bit_depth = file[24];
        decoded.colour_type = file[25];
    }
    image.format = PNG_FORMAT_RGBA;
    decoded.pixels.resize(size_t{image.width} * image.height);
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

namespace {

struct Source {
    const Bytes* file;
    size_t at = 0;
};

void read_from(png_structp png, png_bytep data, size_t size) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // Comparing with what remains cannot wrap, because the cursor never passes the end. png_error
    // does not return: it jumps to the setjmp in read_stored.
    if (size > source->file->size() - source->at) png_error(png, "the file ends early");
    std::memcpy(data, source->file->data() + source->at, size);
    source->at += size;
}

// libpng reports through longjmp: everything this frame fills lives in the caller's.
bool read_stored(png_structp png, png_infop info, Source& source, StoredPng& out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &source, read_from);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int colour_count = 0;
    if (png_get_PLTE(png, info, &colours, &colour_count) & PNG_INFO_PLTE)
        for (int i = 0; i < colour_count; ++i) out.palette.push_back({colours[i].red, colours[i].green, colours[i].blue, 255});
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr) & PNG_INFO_tRNS) {
        out.transparency_entries = static_cast<size_t>(alpha_count);
        for (int i = 0; i < alpha_count && static_cast<size_t>(i) < out.palette.size(); ++i) out.palette[i].alpha = alphas[i];
    }
    png_int_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_oFFs(png, info, &x, &y, &unit) & PNG_INFO_oFFs) {
        out.has_offsets = true;
        out.x_offset = x;
        out.y_offset = y;
        out.offset_unit = unit;
    }
    // Rows stay packed as in the file: for an indexed picture the stride is the width at 8 bits,
    // but half of it, rounded up, at 4 bits.
    const size_t stride = png_get_rowbytes(png, info);
    out.samples.resize(stride * out.height);
    for (unsigned row = 0; row < out.height; ++row) png_read_row(png, out.samples.data() + row * stride, nullptr);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool read_stored_png(const Bytes& file, StoredPng& stored) {
    stored = StoredPng{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    Source source{&file};
    const bool read = info && read_stored(png, info, source, stored);
    // Reached after a jump out of read_stored as well, so the structs are freed on success and on
    // failure.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return read;
}
