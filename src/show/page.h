#pragma once

// The pieces of index.html, the page that sets each replacement beside the sprite it
// replaces. It stands alone: no scripts, nothing fetched but its own pictures.

#include <string>

#include "show/view.h"

std::string page_start(const std::string& patch_name);
// `listing` is the section's lines as -l prints them; `grf` the file shown beside it, or empty.
std::string page_section(unsigned section, const std::string& source_name, const std::string& listing,
                         const std::string& grf);
// One entry. A picture's path is relative to the page, empty when it has none; `old`
// is null when the section has no GRF file.
std::string page_entry(unsigned number, const SpriteView& replacement, const std::string& picture,
                       const SpriteView* old, const std::string& old_picture);
std::string page_section_end();
std::string page_end();

// The text made safe inside HTML; control bytes but the line end are shown as '?', and
// bytes that are not UTF-8 as \xHH.
std::string html_escaped(const std::string& text);
