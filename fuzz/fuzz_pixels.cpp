// The pixel decoder on arbitrary records: it never reads or writes outside its buffers
// (the sanitizers watch), and a sprite it draws is whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.h"
#include "sprite/pixels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the record's length, so that a read past it is seen.
    const std::vector<unsigned char> record(data, data + size);
    SpritePicture picture;
    const std::string reason = decode_sprite(record.data(), record.size(), picture);
    if (reason.empty()) {
        SpriteHeader header;
        require(read_sprite_header(record.data(), record.size(), header), "a drawn sprite has a header");
        require(picture.width == header.width && picture.height == header.height, "drawn at its header's size");
        require(picture.pixels.size() == size_t{picture.width} * picture.height, "every pixel drawn");
        require(picture.width > 0 && picture.height > 0, "a drawn sprite has pixels");
    } else {
        require(picture.pixels.empty() && picture.width == 0, "nothing drawn of an undrawable sprite");
    }
    return 0;
}
