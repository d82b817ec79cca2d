#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "os/folder.h"
#include "os/handle.h"
#include "patch/writer.h"

namespace {

// The format's own example: one section from "tiles" replacing sprite 3, then the end mark.
const Bytes kExample{0xAD, 0x49, 0xFB, 0x67, 0x01, 0x00, 0x01, 0x00, 0x06, 0x74, 0x69, 0x6C,
                     0x65, 0x73, 0x00, 0x03, 0x00, 0x0A, 0x00, 0x09, 0x01, 0x02, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x02, 0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00};
const Bytes kExampleRecord{0x0A, 0x00, 0x09, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x0F};

// A patch file written through an output stream whose buffer holds `cap` bytes.
class WriterTest : public ::testing::Test {
protected:
    void open_output(size_t cap) {
        file = FileHandle();
        remove_entry(scratch.path("out.spt"));
        file = create_new_file(scratch.path("out.spt"));
        ASSERT_TRUE(file);
        buffer.assign(cap, 0);
        out_attach(out, file.get(), buffer.data(), cap);
    }
    Bytes written() {
        out_flush(out);
        return scratch.read("out.spt");
    }

    Scratch scratch;
    FileHandle file;
    std::vector<unsigned char> buffer;
    OutStream out;
};

TEST_F(WriterTest, WritesTheFormatsExampleByteForByte) {
    open_output(kStreamBufferSize);
    put_section_header(out, 1, "tiles");
    put_entry(out, 3, kExampleRecord.data(), kExampleRecord.size());
    put_end_mark(out);
    EXPECT_EQ(written(), kExample);
}

TEST_F(WriterTest, WritesWhatTheTestWriterWrites) {
    struct Case {
        std::string name;
        unsigned count;
    };
    const Case cases[] = {{"", 0}, {"tiles", 1}, {"a b.grf", 0x1234}, {std::string(254, 'n'), 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        open_output(kStreamBufferSize);
        put_section_header(out, c.count, c.name);
        put_entry(out, 0x0302, kExampleRecord.data(), kExampleRecord.size());
        put_end_mark(out);
        Bytes expected = spt_file({spt_section(name_field(c.name), {{0x0302, kExampleRecord}})});
        expected[6] = static_cast<unsigned char>(c.count & 0xFF);
        expected[7] = static_cast<unsigned char>(c.count >> 8);
        EXPECT_EQ(written(), expected);
    }
}

TEST_F(WriterTest, TheSpriteCountIsSetWhereverTheHeaderHasGone) {
    // With a buffer of 8 bytes the count field has been written out before it is set, or
    // straddles a flush; with a large one it is still in the buffer.
    for (size_t cap : {size_t{8}, size_t{7}, size_t{16}, kStreamBufferSize}) {
        SCOPED_TRACE(cap);
        open_output(cap);
        put_section_header(out, 1, "other");  // a section before the one counted later
        put_entry(out, 0, kExampleRecord.data(), kExampleRecord.size());
        const int64_t start = out_position(out);
        EXPECT_EQ(start, 9 + 6 + 2 + 13);
        put_section_header(out, 0, "tiles");
        put_entry(out, 3, kExampleRecord.data(), kExampleRecord.size());
        ASSERT_TRUE(set_sprite_count(out, start, 0x0201));
        put_end_mark(out);  // writing goes on at the end
        Bytes expected = spt_file({spt_section(name_field("other"), {{0, kExampleRecord}}),
                                   spt_section(name_field("tiles"), {{3, kExampleRecord}})});
        expected[static_cast<size_t>(start) + 6] = 0x01;
        expected[static_cast<size_t>(start) + 7] = 0x02;
        EXPECT_EQ(written(), expected);
    }
}

TEST(Writer, EncodesANameFieldAsGiven) {
    unsigned char header[kMaxSectionHeader];
    const std::string field(255, 'n');
    ASSERT_EQ(encode_section_header(header, 0, 65535, field), 264u);
    EXPECT_EQ(Bytes(header, header + 9), (Bytes{0xAD, 0x49, 0xFB, 0x67, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(encode_section_header(header, 1, 0, std::string_view()), 9u);
    EXPECT_EQ(header[8], 0);
}

}  // namespace
