#pragma once

// What the tests of mendrite-show share: running it, the files it leaves, and what every
// picture it writes must be.

#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "pictures.h"
#include "sprite/palette.h"

// Runs mendrite-show in the scratch folder.
RunResult run_show(const Scratch& s, const std::vector<std::string>& args);
// How a walk that the end of `path` cuts short fails, and where: "PLACE" as
// "section 2" or "sprite 7"; `part` what was being read.
std::string runs_past_end(const std::string& path, const std::string& place, const std::string& part = "record");
// A path below the output folder as mendrite-show's messages join it, given with '/'.
std::string shown_inside(std::string path);
// Every file and folder under `dir`, relative to it, with '/' between names, sorted.
std::vector<std::string> files_under(const Scratch& s, const std::string& dir);

// An indexed PNG that keeps the sprite's palette indices and offsets, and shows its
// colours in any reader. Checks `file` against the sprite, with gtest's non-fatal checks; the trace names `what`.
void expect_sprite_png(const Bytes& file, const Picture& picture, const Palette& palette, int x_offset,
                       int y_offset, const std::string& what = "");

// The picture with the pixels at the given places (row by row, from 0) set to new indices.
Picture with_pixels(Picture picture, const std::vector<std::pair<unsigned, unsigned char>>& pixels);
// The picture with a transparent column on the right and a row at the bottom.
Picture padded(const Picture& picture);
