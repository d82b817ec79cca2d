/*
 * Builds PNG files in memory from RGBA pixels or palette indices, for tests that need pictures of
 * a chosen colour type, depth and chunk set. The public writers lay out the samples as the header
 * will describe them, then hand them to one shared routine that owns the libpng structs and the
 * row pointers. Inside it the libpng calls run in a frame of their own, and their output is
 * appended to a byte vector. A libpng error comes back as false and is thrown as an exception once
 * the structs are freed.
 */
#include "png_write.h"

#include <png.h>

#include <stdexcept>

namespace {

void append(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Memory has nothing to flush, but the callback must be given: with a null one libpng may fall
// back to its default, which treats the io pointer as a FILE.
void no_flush(png_structp) {}

// Rows already laid out as the PNG's header says; libpng reports through longjmp, so this
// frame holds nothing that needs destroying.
bool write_rows(png_structp png, png_infop info, unsigned width, unsigned height, int bit_depth, int colour_type,
                const PngOptions& options, const std::vector<png_bytep>& rows, Bytes& out,
                const std::vector<png_color>* plte, const Bytes* alpha) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, width, height, bit_depth, colour_type,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (plte) png_set_PLTE(png, info, plte->data(), static_cast<int>(plte->size()));
    // An empty alpha list leaves the tRNS chunk out altogether, so the whole palette reads as
    // opaque.
    if (alpha && !alpha->empty()) png_set_tRNS(png, info, alpha->data(), static_cast<int>(alpha->size()), nullptr);
    png_color_16 key{};
    if (options.transparent_colour) {
        const Rgba c = *options.transparent_colour;
        // The key has to match samples as write_png stores them, with each byte doubled at 16
        // bits: 18 (0x12) times 257 is 4626 (0x1212). Grey takes the red channel here too, as the
        // samples do.
        const int scale = bit_depth == 16 ? 257 : 1;
        key.red = static_cast<png_uint_16>(c.red * scale);
        key.green = static_cast<png_uint_16>(c.green * scale);
        key.blue = static_cast<png_uint_16>(c.blue * scale);
        key.gray = static_cast<png_uint_16>(c.red * scale);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (options.offsets)
        png_set_oFFs(png, info, options.offsets->first, options.offsets->second,
                     options.offsets_in_micrometres ? PNG_OFFSET_MICROMETER : PNG_OFFSET_PIXEL);
    // The chunks before the image data are written here, so PLTE, tRNS and oFFs must be set by
    // now.
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    return true;
}

Bytes write(unsigned width, unsigned height, int bit_depth, int colour_type, const PngOptions& options, Bytes& samples,
            size_t stride, const std::vector<png_color>* plte = nullptr, const Bytes* alpha = nullptr) {
    std::vector<png_bytep> rows;
    // These point into the samples, which must not be resized until the picture is written.
    for (unsigned y = 0; y < height; ++y) rows.push_back(samples.data() + y * stride);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    const bool written = write_rows(png, info, width, height, bit_depth, colour_type, options, rows, out, plte, alpha);
    // Freed before the result is looked at, so the throw below leaks neither struct.
    png_destroy_write_struct(&png, &info);
    if (!written) throw std::runtime_error("libpng could not write the picture");
    return out;
}

}  // namespace

Bytes write_png(unsigned width, unsigned height, const std::vector<Rgba>& pixels, PngKind kind,
                const PngOptions& options) {
    const bool grey = kind == PngKind::grey || kind == PngKind::grey_alpha || kind == PngKind::grey16;
    const bool alpha = kind == PngKind::rgba || kind == PngKind::rgba16 || kind == PngKind::grey_alpha;
    const bool wide = kind == PngKind::rgb16 || kind == PngKind::rgba16 || kind == PngKind::grey16;
    const int bit_depth = wide ? 16 : 8;
    const int colour_type = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                 : (alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
    Bytes samples;
    for (const Rgba& p : pixels) {
        std::vector<unsigned char> channels;
        if (grey)
            channels = {p.red};
        else
            channels = {p.red, p.green, p.blue};
        if (alpha) channels.push_back(p.alpha);
        for (const unsigned char c : channels) {
            samples.push_back(c);
            if (wide) samples.push_back(c);  // c * 257, big-endian
        }
    }
    // Derived from the data, so the pixels must fill the picture and height must not be 0. A 2 by
    // 3 picture of kind rgba16 gives 48 bytes, 16 a row.
    const size_t stride = samples.size() / height;
    return write(width, height, bit_depth, colour_type, options, samples, stride);
}

Bytes write_indexed_png(unsigned width, unsigned height, const Bytes& indices, const std::vector<Rgba>& colours,
                        const Bytes& alpha, int bit_depth, const PngOptions& options) {
    std::vector<png_color> plte;
    for (const Rgba& c : colours) plte.push_back({c.red, c.green, c.blue});
    const unsigned per_byte = 8 / static_cast<unsigned>(bit_depth);
    // Rounded up so that each row starts on a byte of its own: 5 pixels at 2 bits, 4 to a byte,
    // take 2 bytes.
    const size_t stride = (width + per_byte - 1) / per_byte;
    Bytes samples(stride * height, 0);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // PNG packs the leftmost pixel into the highest bits. At 2 bits, x = 1 is shifted by 8
            // - 2 * 2 = 4 and x = 3 by 0; at 8 bits the shift is 0. An index must fit the depth,
            // or its bits spill into a neighbour or are cut off.
            const unsigned shift = 8 - static_cast<unsigned>(bit_depth) * (x % per_byte + 1);
            samples[y * stride + x / per_byte] |=
                static_cast<unsigned char>(indices.at(size_t{y} * width + x) << shift);
        }
    return write(width, height, bit_depth, PNG_COLOR_TYPE_PALETTE, options, samples, stride, &plte, &alpha);
}

std::vector<Rgba> colours_of(const Bytes& indices, const Palette& palette) {
    std::vector<Rgba> out;
    for (const unsigned char i : indices)
        out.push_back({palette[i].red, palette[i].green, palette[i].blue, static_cast<unsigned char>(i ? 255 : 0)});
    return out;
}

// Entry 0 is opaque here, unlike in colours_of: an indexed file gets its transparency from the
// separate alpha list. The count must not exceed the palette's size.
std::vector<Rgba> palette_colours(const Palette& palette, size_t count) {
    std::vector<Rgba> out;
    for (size_t i = 0; i < count; ++i) out.push_back({palette[i].red, palette[i].green, palette[i].blue, 255});
    return out;
}
