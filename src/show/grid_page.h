#pragma once

// The pages that show every sprite of a GRF file as a grid: index.html, index-2.html,
// ..., each of at most kGridPageCells cells, linked to one another. Like the patch's
// page they stand alone: no scripts, nothing fetched but their own files.

#include <cstdint>
#include <string>

#include "show/view.h"

constexpr unsigned kGridPageCells = 1000;

// A sprite's number in at least five digits, as its files and its anchor name it.
std::string sprite_number_name(int64_t number);

// index.html for the first page, index-N.html for page N.
std::string grid_page_name(unsigned page);
// The links from page `page` to the first, the previous and, when `has_next`, the next.
std::string page_navigation(unsigned page, bool has_next);
// The page that shows sprite `number`, counting from sprite 0 on the first.
inline unsigned grid_page_of(int64_t number) { return static_cast<unsigned>(number / kGridPageCells) + 1; }

// The cell of one sprite, with its anchor `sNNNNN`: its picture (a path beside the page,
// empty when it has none) or, for a pseudo-sprite, a link to its data file.
std::string grid_cell(int64_t number, const SpriteView& view, const std::string& picture, const std::string& data);

// A whole page around its cells: `title` names the file shown; `has_next` when a page
// follows it.
std::string grid_page(const std::string& title, unsigned page, bool has_next, int64_t first, int64_t last,
                      const std::string& cells);
