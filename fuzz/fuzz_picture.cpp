// The picture reader and mapping on arbitrary PNG bytes: never a crash, and a mapped
// picture's record decodes back to its indices, with the old sprite's info byte.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/picture.h"
#include "harness.h"
#include "sprite/palette.h"
#include "sprite/pixels.h"

namespace {

// The first byte chooses the run: bit 0 --nearest, bit 1 the Windows palette, bits 2 and
// 3 how the old sprite keeps its pixels, bit 4 whether it can be drawn (an 8x8 picture
// of colours that other indices share), bit 5 whether the chunks' CRCs are made right,
// so that the fuzzer's changes reach past libpng's check of them.
OldSprite old_from(unsigned choice) {
    static const unsigned kInfos[] = {0x01, 0x03, 0x09, 0x0B};
    OldSprite old;
    old.header.info = kInfos[choice >> 2 & 3];
    old.header.x_offset = -5;
    old.header.y_offset = 3;
    if (choice & 0x10) {
        old.header.width = old.header.height = 8;
        old.picture = {8, 8, std::vector<unsigned char>(64)};
        static const unsigned char kShared[] = {0, 15, 255, 50, 67, 227, 240, 9};
        for (size_t i = 0; i < 64; ++i) old.picture.pixels[i] = kShared[(i * 5) % 8];
    }
    return old;
}

void mend_crcs(std::vector<unsigned char>& png) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length =
            size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        if (length > png.size() - at - 12) return;
        const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + at + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + static_cast<size_t>(i)] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        at += length + 12;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    // A buffer of exactly the PNG's length, so that a read past it is seen.
    std::vector<unsigned char> png(data + 1, data + size);
    if (choice & 0x20) mend_crcs(png);
    PictureSettings settings;
    settings.palette = choice & 2 ? &windows_palette() : &dos_palette();
    settings.nearest = (choice & 1) != 0;
    const OldSprite old = old_from(choice);
    PictureScratch scratch;
    MappedPicture mapped;
    if (!map_png("00001.png", png.data(), png.size(), settings, old, scratch, mapped).empty()) {
        require(mapped.picture.pixels.empty(), "nothing mapped of a picture refused");
        return 0;
    }
    const SpritePicture& picture = mapped.picture;
    require(picture.width > 0 && picture.height > 0 && picture.height <= 255, "a mapped picture has a record's size");
    require(picture.pixels.size() == size_t{picture.width} * picture.height, "every pixel mapped");
    require(settings.nearest || mapped.nearest_pixels == 0, "only --nearest maps colours to the nearest");

    std::vector<unsigned char> record;
    if (!picture_record("00001.png", mapped, old, scratch, record).empty()) {
        require(record.empty(), "no record for a picture refused");
        return 0;
    }
    const int x = mapped.has_offsets ? mapped.x_offset : old.header.x_offset;
    const int y = mapped.has_offsets ? mapped.y_offset : old.header.y_offset;
    if (record.empty()) {
        require(picture.pixels == old.picture.pixels && picture.width == old.picture.width &&
                    x == old.header.x_offset && y == old.header.y_offset,
                "only the old sprite itself makes no record");
        return 0;
    }
    SpritePicture back;
    SpriteHeader header;
    require(decode_sprite(record.data(), record.size(), back).empty(), "the record decodes");
    require(back.width == picture.width && back.height == picture.height && back.pixels == picture.pixels,
            "the record decodes to the picture");
    require(read_sprite_header(record.data(), record.size(), header) && header.info == old.header.info &&
                header.x_offset == x && header.y_offset == y,
            "the record keeps the old info byte and takes the picture's offsets");
    return 0;
}
