#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "harness.h"
#include "pictures.h"
#include "png_read.h"
#include "sprite/palette.h"

namespace {

// Where a colour shows in a screenshot: its bounding box and how many pixels have it.
struct Found {
    unsigned left = ~0u, top = ~0u, right = 0, bottom = 0;
    unsigned count = 0;
};

bool near(const Rgba& a, const Rgb& b) {
    auto close = [](int x, int y) { return x - y <= 2 && y - x <= 2; };
    return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue);
}

Found find_colour(const DecodedPng& shot, const Rgb& colour) {
    Found found;
    for (unsigned y = 0; y < shot.height; ++y)
        for (unsigned x = 0; x < shot.width; ++x)
            if (near(shot.at(x, y), colour)) {
                found.left = std::min(found.left, x);
                found.top = std::min(found.top, y);
                found.right = std::max(found.right, x);
                found.bottom = std::max(found.bottom, y);
                ++found.count;
            }
    return found;
}

// Loads `page` in headless Chromium and reads its screenshot; skips the test where no
// browser runs.
void screenshot(const Scratch& s, const std::string& page, DecodedPng& shot) {
    const std::string chromium = CHROMIUM_EXE;
    if (chromium.empty()) GTEST_SKIP() << "no chromium here to load the page in";
    std::vector<std::string> args{"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--hide-scrollbars", "--user-data-dir=" + s.path("profile"),
                                  "--window-size=800,600", "--screenshot=" + s.path("shot.png"),
                                  "file://" + s.path(page)};
#ifndef _WIN32
    // Chromium's sandbox will not start as root.
    if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
#endif
    RunOptions browser;
    browser.executable = chromium;
    const RunResult r = run_tool(s, args, browser);
    if (r.status != 0 || !s.exists("shot.png"))
        GTEST_SKIP() << "chromium could not run here (status " << r.status << "): " << r.err.substr(0, 400);
    ASSERT_TRUE(read_png(s.read("shot.png"), shot));
}

// A picture drawn at `width` by `height`: solid, with no smoothing at its edges.
void expect_scaled(const Found& found, unsigned width, unsigned height) {
    ASSERT_GT(found.count, 0u) << "the picture does not show";
    EXPECT_EQ(found.right - found.left + 1, width);
    EXPECT_EQ(found.bottom - found.top + 1, height);
    EXPECT_EQ(found.count, width * height);
}

// The page in headless Chromium: the first entry's old picture (a dark red square) and new
// picture (a green one) must show side by side, scaled up, solid and sharp.
TEST(ShowPage, ShowsTheFirstPairOfPicturesInABrowser) {
    Scratch s;
    const Picture old_picture = solid_picture(8, 8, 180);
    const Picture new_picture = solid_picture(8, 8, 208);
    s.write("tiles.grf", grf_file({pseudo_sprite({1}), picture_sprite(old_picture, Keeping::chunks)}));
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), {{1, picture_sprite(new_picture, Keeping::chunk_rows)}})}));
    RunOptions show;
    show.executable = MENDRITE_SHOW_EXE;
    ASSERT_EQ(run_tool(s, {"-o", "out", "fix.spt"}, show).status, 0);

    DecodedPng shot;
    screenshot(s, "out/index.html", shot);
    if (HasFatalFailure() || IsSkipped()) return;
    const Found old_found = find_colour(shot, dos_palette()[180]);
    const Found new_found = find_colour(shot, dos_palette()[208]);
    expect_scaled(old_found, 32, 32);  // 8 pixels drawn four times as large
    expect_scaled(new_found, 32, 32);
    EXPECT_EQ(old_found.top, new_found.top);
    EXPECT_LT(old_found.right, new_found.left);  // old on the left, new on the right
}

// A GRF file's grid: the pictures in view load, drawn four times as large and sharp,
// side by side in the first row, a pseudo-sprite's cell between them.
TEST(ShowPage, ShowsTheGridOfAGrfFileInABrowser) {
    Scratch s;
    s.write("tiles.grf", grf_file({picture_sprite(solid_picture(8, 8, 180), Keeping::chunks), pseudo_sprite({1}),
                                   picture_sprite(solid_picture(6, 10, 208), Keeping::raw_rows, -3, -5)}));
    RunOptions show;
    show.executable = MENDRITE_SHOW_EXE;
    ASSERT_EQ(run_tool(s, {"-o", "out", "tiles.grf"}, show).status, 0);
    DecodedPng shot;
    screenshot(s, "out/index.html", shot);
    if (HasFatalFailure() || IsSkipped()) return;
    const Found first = find_colour(shot, dos_palette()[180]);
    const Found third = find_colour(shot, dos_palette()[208]);
    expect_scaled(first, 32, 32);
    expect_scaled(third, 24, 40);
    EXPECT_LT(first.right, third.left);
    EXPECT_LT(third.top, first.bottom);  // one row
}

}  // namespace

