// Mapped views of a file, and what happens when the file loses pages under one.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "harness.h"
#include "os/handle.h"
#include "os/mapped_view.h"

namespace {

constexpr size_t kFileSize = 3 * 4096 + 300;

// Byte i is i mod 251, so a byte from the wrong place shows.
Bytes counting(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i % 251);
    return data;
}

class MappedViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch.write("grf", counting(kFileSize));
        file = open_for_reading(scratch.path("grf"));
        ASSERT_TRUE(file);
    }
    void cut_file() { ASSERT_EQ(::truncate(scratch.path("grf").c_str(), 0), 0); }

    Scratch scratch;
    FileHandle file;
};

TEST_F(MappedViewTest, AViewHoldsTheFileFromItsOffsetAsFarAsTheFileGoes) {
    const struct {
        int64_t offset;
        size_t size;
        size_t held;
    } cases[] = {
        {0, kFileSize, kFileSize},   // the whole file
        {4096, 4096, 4096},          // from a page boundary
        {1000, 50, 50},              // from inside a page
        {4096 * 3 + 10, 4096, 290},  // past the end: cut to the file
        {kFileSize, 10, 0},          // at the end
        {kFileSize + 5000, 10, 0},   // beyond it
    };
    const Bytes data = counting(kFileSize);
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", size " + std::to_string(c.size));
        MappedView window;
        ASSERT_TRUE(map_view(window, file.get(), c.offset, c.size));
        ASSERT_EQ(window.size, c.held);
        for (size_t i = 0; i < window.size; ++i)
            ASSERT_EQ(window.data[i], data[static_cast<size_t>(c.offset) + i]) << "at " << i;
        unmap_view(window);
        EXPECT_EQ(window.data, nullptr);
        EXPECT_EQ(window.size, 0u);
    }
}

TEST_F(MappedViewTest, AReadOfPagesTheFileLostReturnsInsteadOfCrashing) {
    FaultCatcher catcher;
    MappedView window;
    ASSERT_TRUE(map_view(window, file.get(), 0, kFileSize));
    unsigned sum = 0;
    EXPECT_FALSE(read_faulted([&] { sum += window.data[kFileSize - 1]; }));
    cut_file();
    EXPECT_TRUE(read_faulted([&] { sum += window.data[kFileSize - 1]; }));
    // Once more, and on another thread, which has a landing of its own.
    EXPECT_TRUE(read_faulted([&] { sum += window.data[4096]; }));
    std::atomic<bool> caught{false};
    std::thread([&] { caught = read_faulted([&] { sum += window.data[2 * 4096]; }); }).join();
    EXPECT_TRUE(caught);
    // A view mapped now holds what the file holds now.
    MappedView after;
    ASSERT_TRUE(map_view(after, file.get(), 0, kFileSize));
    EXPECT_EQ(after.size, 0u);
    unmap_view(window);
}

// Pages let go come back from the file when read again, and a cut file still faults.
TEST_F(MappedViewTest, PagesLetGoAreReadAgainFromTheFile) {
    FaultCatcher catcher;
    MappedView window;
    ASSERT_TRUE(map_view(window, file.get(), 0, kFileSize));
    const Bytes data = counting(kFileSize);
    unsigned sum = 0;
    for (size_t i = 0; i < window.size; ++i) sum += window.data[i];
    release_view_pages(window);
    for (size_t i = 0; i < window.size; ++i) ASSERT_EQ(window.data[i], data[i]) << "at " << i;
    release_view_pages(window);
    cut_file();
    EXPECT_TRUE(read_faulted([&] { sum += window.data[4096]; }));
    unmap_view(window);
    release_view_pages(window);  // an empty view: nothing to let go
}

TEST_F(MappedViewTest, AWriteFromPagesTheFileLostFailsWithBadAddress) {
    MappedView window;
    ASSERT_TRUE(map_view(window, file.get(), 0, kFileSize));
    FileHandle out = create_new_file(scratch.path("out"));
    ASSERT_TRUE(out);
    cut_file();
    EXPECT_LT(write_all(out.get(), window.data, window.size), window.size);
    EXPECT_EQ(errno, EFAULT);
    unmap_view(window);
}

// Only reads inside `read_faulted` are caught; any other fault still ends the program.
TEST_F(MappedViewTest, AFaultOutsideAGuardedReadStillEndsTheProgram) {
    EXPECT_EXIT(
        {
            FaultCatcher catcher;
            MappedView window;
            if (!map_view(window, file.get(), 0, kFileSize)) _exit(3);
            cut_file();
            volatile unsigned char byte = window.data[kFileSize - 1];
            (void)byte;
            _exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
#endif
