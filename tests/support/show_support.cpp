/*
 * Gives the mendrite-show tests a way to run the program, the messages and paths to expect from
 * it, altered pictures to feed it, and one thorough check of a PNG it wrote. That check reads the
 * file twice, first as stored and then as converted to RGBA, because a right index with a wrong
 * palette entry, or the reverse, shows up in just one of the two views.
 */
#include "show_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "png_read.h"

RunResult run_show(const Scratch& s, const std::vector<std::string>& args) {
    RunOptions options;
    options.executable = MENDRITE_SHOW_EXE;
    return run_tool(s, args, options);
}

std::vector<std::string> files_under(const Scratch& s, const std::string& dir) { return names_below(s.path(dir)); }

void expect_sprite_png(const Bytes& file, const Picture& picture, const Palette& palette, int x_offset,
                       int y_offset, const std::string& what) {
    SCOPED_TRACE(what);
    StoredPng stored;
    ASSERT_TRUE(read_stored_png(file, stored));
    EXPECT_EQ(stored.colour_type, 3);  // indexed
    EXPECT_EQ(stored.bit_depth, 8);
    ASSERT_EQ(stored.width, picture.width);
    ASSERT_EQ(stored.height, picture.height);
    // Fatal, because the loop below indexes all 256 entries; it ends this function, not the
    // calling test.
    ASSERT_EQ(stored.palette.size(), 256u);
    // One alpha entry is enough: it makes index 0 transparent, and entries past the chunk's end
    // count as opaque.
    EXPECT_EQ(stored.transparency_entries, 1u);
    for (unsigned i = 0; i < 256; ++i)
        EXPECT_EQ(stored.palette[i], (Rgba{palette[i].red, palette[i].green, palette[i].blue,
                                           static_cast<unsigned char>(i == 0 ? 0 : 255)}))
            << "palette entry " << i;
    EXPECT_TRUE(stored.has_offsets);
    EXPECT_EQ(stored.x_offset, x_offset);
    EXPECT_EQ(stored.y_offset, y_offset);
    EXPECT_EQ(stored.offset_unit, 0);  // pixels
    // Comparable directly because an 8-bit indexed file stores one byte per pixel with no padding
    // between rows.
    EXPECT_EQ(stored.samples, picture.pixels);

    // And as a reader that knows nothing of palettes sees it.
    DecodedPng decoded;
    ASSERT_TRUE(read_png(file, decoded));
    for (unsigned y = 0; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x) {
            const unsigned index = picture.at(x, y);
            const unsigned char alpha = index == 0 ? 0 : 255;
            EXPECT_EQ(decoded.at(x, y), (Rgba{palette[index].red, palette[index].green, palette[index].blue, alpha}))
                << x << "," << y;
        }
}

std::string runs_past_end(const std::string& path, const std::string& place, const std::string& part) {
    return "Error while reading: the " + part + " runs past the end of " + path + "\nThe error is in " + path + ", " +
           place + ".\n";
}

std::string shown_inside(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

Picture with_pixels(Picture picture, const std::vector<std::pair<unsigned, unsigned char>>& pixels) {
    // A place is y * width + x, so 5 in a picture 4 wide is x 1, y 1. One outside the picture
    // throws, and the last of two equal places wins.
    for (const auto& [at, index] : pixels) picture.pixels.at(at) = index;
    return picture;
}

Picture padded(const Picture& picture) {
    // Starts out all transparent, so the added edge needs no writing. The copy must use the new
    // width as its stride: in a 4 by 3 picture, pixel (0, 1) moves from place 4 to place 5.
    Picture out = solid_picture(picture.width + 1, picture.height + 1, 0);
    for (unsigned y = 0; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x) out.pixels[y * out.width + x] = picture.at(x, y);
    return out;
}
