#include "patch/spt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "os/error.h"
#include "os/handle.h"
#include "sprite/walker.h"

SectionHeader read_section_header(InStream& patch) {
    SectionHeader header;
    header.version = get_u16(in_take(patch, 2, 1));
    if (header.version > 1)
        fatal("This is a SPT file version %d, I don't know how to handle that.\n", static_cast<int>(header.version));
    header.sprite_count = get_u16(in_take(patch, 2, 1));
    size_t name_length = *in_take(patch, 1, 1);
    auto name = reinterpret_cast<const char*>(in_take(patch, 1, name_length));
    header.source_name.assign(name, strnlen(name, name_length));
    return header;
}

namespace {

// Runs of numbers each one above the one before print as "first-last".
void list_section(InStream& patch, const SectionHeader& header) {
    std::printf("Generated from: %s.grf\nSprites in file: ", printable(header.source_name).c_str());
    long last = -2;
    long first = -2;
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        long n = read_sprite_number(patch);
        if (n != last + 1) {
            if (first != last) std::printf("-%ld", last);
            if (first >= 0) std::fputs(", ", stdout);
            first = n;
            std::printf("%ld", n);
        }
        last = n;
        skip_sprite(patch);
    }
    if (first < 0)
        std::fputs("No sprites.", stdout);
    else if (first != last)
        std::printf("-%ld", last);
    std::fputs("\n", stdout);
}

}  // namespace

void walk_sections(const std::string& path, int64_t& offset,
                   const std::function<void(InStream& patch, TransferBuffers& buffers)>& section) {
    FileHandle file = open_for_reading(path);
    if (!file) fatal("Can't open %s: %s\n", path.c_str(), error_text(errno).c_str());

    TransferBuffers buffers{allocate_buffer(kStreamBufferSize), allocate_buffer(kStreamBufferSize),
                            allocate_buffer(kStreamBufferSize)};
    InStream patch;
    in_attach(patch, file.get(), buffers.patch.get(), kStreamBufferSize);

    bool first_section = true;
    while (!patch.eof) {
        in_seek(patch, offset);
        const unsigned char* magic = in_try_take(patch, 4);
        if (!magic || get_u32(magic) != kSptMagic) {
            if (first_section) fatal("This is not a SPT file.\n");
            break;
        }
        first_section = false;
        section(patch, buffers);
        offset = in_position(patch);
    }
}

int64_t list_patch(const std::string& path, int64_t offset) {
    walk_sections(path, offset,
                  [](InStream& patch, TransferBuffers&) { list_section(patch, read_section_header(patch)); });
    return offset;
}
