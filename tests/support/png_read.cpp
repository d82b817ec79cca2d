/*
 * Decodes a PNG from memory through libpng's simplified API, taking the bit depth and colour type
 * straight from the header bytes.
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
        decoded.bit_depth = file[24];
        decoded.colour_type = file[25];
    }
    image.format = PNG_FORMAT_RGBA;
    decoded.pixels.resize(size_t{image.width} * image.height);
    // RGBA is four bytes a pixel, as in Rgba, and stride 0 means packed rows. After a failure here
    // the size is already filled in.
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}
