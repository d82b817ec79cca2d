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
#include "show_support.h"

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

Found find_colour_between(const DecodedPng& shot, const Rgb& colour, unsigned from_x, unsigned to_x) {
    Found found;
    for (unsigned y = 0; y < shot.height; ++y)
        for (unsigned x = from_x; x < std::min(to_x, shot.width); ++x)
            if (near(shot.at(x, y), colour)) {
                found.left = std::min(found.left, x);
                found.top = std::min(found.top, y);
                found.right = std::max(found.right, x);
                found.bottom = std::max(found.bottom, y);
                ++found.count;
            }
    return found;
}

Found find_colour(const DecodedPng& shot, const Rgb& colour) { return find_colour_between(shot, colour, 0, shot.width); }

// Loads `page` in headless Chromium and reads its screenshot; skips the test where no
// browser runs.
void screenshot(const Scratch& s, const std::string& page, DecodedPng& shot, const std::string& size = "800,600") {
    const std::string chromium = CHROMIUM_EXE;
    if (chromium.empty()) GTEST_SKIP() << "no chromium here to load the page in";
    std::vector<std::string> args{"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--hide-scrollbars", "--user-data-dir=" + s.path("profile"),
                                  "--window-size=" + size, "--screenshot=" + s.path("shot.png"),
                                  "file://" + s.path(page.substr(0, page.find('#'))) +
                                      (page.find('#') == std::string::npos ? "" : page.substr(page.find('#')))};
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

// The runs of `colour` along row `y`: where each begins and how long it is.
std::vector<std::pair<unsigned, unsigned>> runs_in_row(const DecodedPng& shot, const Rgb& colour, unsigned y) {
    std::vector<std::pair<unsigned, unsigned>> runs;
    for (unsigned x = 0; x < shot.width; ++x) {
        if (!near(shot.at(x, y), colour)) continue;
        if (runs.empty() || runs.back().first + runs.back().second != x) runs.push_back({x, 0});
        ++runs.back().second;
    }
    return runs;
}

const Rgb kBoxGrey{0xd8, 0xd8, 0xd8};
const Rgb kChanged{255, 0, 255};
const Rgb kTargetOutline{0xff, 0xcc, 0x00};

Rgb washed_out(const Rgb& c) {
    return {static_cast<unsigned char>((c.red * 2 + 765) / 5), static_cast<unsigned char>((c.green * 2 + 765) / 5),
            static_cast<unsigned char>((c.blue * 2 + 765) / 5)};
}

// A patch of 2,000 entries over a GRF file of as many sprites. The first replaces a
// dark red 8x8 square at 2,2 with one whose left half is green, moved one pixel right;
// sprite 30 is drawn in a colour no other sprite has; the rest only move, clear of the
// origin's mark.
void write_long_patch(const Scratch& s) {
    std::vector<Bytes> records;
    std::vector<Entry> entries;
    const Picture plain = solid_picture(4, 4, 9);
    for (unsigned i = 0; i < 2000; ++i) {
        if (i == 0) {
            records.push_back(picture_sprite(solid_picture(8, 8, 180), Keeping::chunks, 2, 2));
            Picture half = solid_picture(8, 8, 180);
            for (unsigned y = 0; y < 8; ++y)
                for (unsigned x = 0; x < 4; ++x) half.pixels[y * 8 + x] = 208;
            entries.push_back({0, picture_sprite(half, Keeping::chunks, 3, 2)});
            continue;
        }
        records.push_back(picture_sprite(plain, Keeping::chunks));
        entries.push_back({i, picture_sprite(i == 30 ? solid_picture(4, 4, 100) : plain, Keeping::chunks, 1, 1)});
    }
    s.write("tiles.grf", grf_file(records));
    s.write("fix.spt", spt_file({spt_section(name_field("tiles"), entries)}));
}

// The first row's three pictures, old, new and what changed, at one scale on a common
// origin: each box starts where the origin's column does, and the pictures stand in it
// as far from its left edge as their x offsets say.
TEST(ShowPage, ShowsTheFirstRowsPicturesOnACommonOriginInABrowser) {
    Scratch s;
    write_long_patch(s);
    ASSERT_EQ(run_show(s, {"-o", "out", "fix.spt", "tiles.grf"}).status, 0);
    ASSERT_TRUE(s.exists("out/index-4.html"));
    EXPECT_FALSE(s.exists("out/index-5.html"));

    DecodedPng shot;
    screenshot(s, "out/index.html", shot);
    if (HasFatalFailure() || IsSkipped()) return;
    const Found green = find_colour(shot, dos_palette()[208]);
    expect_scaled(green, 16, 32);  // the new left half, four times as large
    const Found old = find_colour_between(shot, dos_palette()[180], 0, green.left);
    expect_scaled(old, 32, 32);
    const Found bright = find_colour(shot, kChanged);
    expect_scaled(bright, 16, 32);  // the changed half
    const Found dimmed = find_colour(shot, washed_out(dos_palette()[180]));
    expect_scaled(dimmed, 16, 32);  // the half that stays, dimmed
    if (HasFailure()) return;
    EXPECT_EQ(dimmed.left, bright.right + 1);
    EXPECT_EQ(old.top, green.top);
    EXPECT_EQ(old.top, bright.top);

    // The boxes: a row of grey just above the pictures, each box 11 sprite pixels wide
    // (the origin's column to the new sprite's right edge), at four screen pixels each.
    const auto boxes = runs_in_row(shot, kBoxGrey, old.top - 1);
    ASSERT_GE(boxes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(boxes[i].second, 44u) << "box " << i;
    EXPECT_EQ(old.left - boxes[0].first, 8u);     // x offset 2
    EXPECT_EQ(green.left - boxes[1].first, 12u);  // x offset 3
    EXPECT_EQ(bright.left - boxes[2].first, 8u);  // laid where the old sprite lies
    // The origin is marked in each box, at its top left corner.
    for (size_t i = 0; i < 3; ++i) {
        const Found mark = find_colour_between(shot, Rgb{0x00, 0x66, 0xcc}, boxes[i].first, boxes[i].first + 6);
        EXPECT_GT(mark.count, 0u) << "box " << i;
        EXPECT_LE(mark.top, old.top - 8) << "box " << i;
    }
}

// A link of the section's list leads to its row: the row is marked as the target and in
// view, and the top of the page is not. (Headless Chromium paints only what is in view
// but may lay its shot over the top of the page: the window is tall enough that row 30
// is in it either way, and the first row out of view only when the page scrolled.)
TEST(ShowPage, AnAnchorLinkScrollsToItsRow) {
    Scratch s;
    write_long_patch(s);
    ASSERT_EQ(run_show(s, {"-o", "out", "fix.spt", "tiles.grf"}).status, 0);
    const std::string first = str(s.read("out/index.html"));
    EXPECT_NE(first.find("<a href=\"#s00030\">30</a>"), std::string::npos);
    EXPECT_NE(first.find("<a href=\"index-4.html#s01999\">1999</a>"), std::string::npos);
    EXPECT_NE(first.find("<tr id=\"s00030\""), std::string::npos);

    DecodedPng shot;
    screenshot(s, "out/index.html#s00030", shot, "800,3000");
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_GT(find_colour(shot, kTargetOutline).count, 0u);
    const Found unique = find_colour(shot, dos_palette()[100]);
    EXPECT_EQ(unique.count, 16u * 16u);  // sprite 30's new picture, in view, four times as large
    EXPECT_EQ(find_colour(shot, dos_palette()[208]).count, 0u);  // the first row is out of view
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

