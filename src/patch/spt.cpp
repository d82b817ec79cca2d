#include "patch/spt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/error.h"
#include "os/failure.h"
#include "os/handle.h"
#include "os/terminal.h"
#include "sprite/walker.h"

SectionHeader read_section_header(InStream& patch) {
    SectionHeader header;
    header.version = get_u16(in_take(patch, 2, 1));
    if (header.version > 1)
        fatal("This is a SPT file version %d, I don't know how to handle that.\n", static_cast<int>(header.version));
    header.sprite_count = get_u16(in_take(patch, 2, 1));
    size_t name_length = *in_take(patch, 1, 1);
    auto name = reinterpret_cast<const char*>(in_take(patch, 1, name_length));
    // The name ends at its first NUL, or at the end of the field when it holds none.
    header.source_name.assign(name, strnlen(name, name_length));
    return header;
}

namespace {
void put_range_end(const std::function<void(const std::string&)>& put, long last) {
    put("-");
    put(std::to_string(last));
}
}  // namespace

// Runs of numbers each one above the one before print as "first-last".
void section_listing(InStream& patch, const SectionHeader& header, const std::function<void(const std::string&)>& put) {
    put("Generated from: ");
    put(printable_name(header.source_name));
    put(".grf\nSprites in file: ");
    long last = -2;
    long first = -2;
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        long n = read_sprite_number(patch);
        if (n != last + 1) {
            if (first != last) put_range_end(put, last);
            if (first >= 0) put(", ");
            first = n;
            put(std::to_string(n));
        }
        last = n;
        skip_sprite(patch);
    }
    if (first < 0)
        put("No sprites.");
    else if (first != last)
        put_range_end(put, last);
    put("\n");
}

namespace {

void list_section(InStream& patch, const SectionHeader& header) {
    section_listing(patch, header, [](const std::string& text) { std::fputs(text.c_str(), stdout); });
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
        // After the first section, anything but a magic, such as the four zero bytes of the end
        // mark, ends the walk quietly, with `offset` left in front of it.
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
