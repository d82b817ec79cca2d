#include "show/grid_page.h"

#include <algorithm>
#include <cstdio>

#include "show/page.h"

namespace {

// Each picture is drawn to fit a cell's box, larger when small, by whole steps up to
// kMostScale; one larger than the box is drawn smaller.
constexpr unsigned kPictureBox = 128;
constexpr unsigned kMostScale = 4;

// Cells of a fixed width let the browser lay out a page without waiting for its pictures,
// which are loaded only as they scroll into view.
const char kStyle[] =
    "body{font-family:sans-serif;margin:16px;color:#111;background:#fff}"
    "h1{font-size:20px;margin:0 0 8px}"
    "nav{margin:8px 0}nav a,nav span{margin-right:12px}"
    ".grid{display:flex;flex-wrap:wrap;gap:6px}"
    ".cell{width:140px;border:1px solid #bbb;padding:4px;font-size:12px;overflow-wrap:anywhere}"
    ".cell:target{outline:3px solid #06c}"
    ".picture{height:128px;display:flex;align-items:center;justify-content:center;background:#d8d8d8}"
    ".picture img{image-rendering:pixelated}"
    ".number{font-weight:bold}"
    ".reason{color:#b00}";

std::string picture_box(const SpriteView& view, const std::string& picture, const std::string& data,
                        const std::string& number) {
    if (!picture.empty()) {
        const unsigned width = view.picture.width;
        const unsigned height = view.picture.height;
        const unsigned side = std::max({width, height, 1u});
        unsigned shown_width = width;
        unsigned shown_height = height;
        if (side > kPictureBox) {
            shown_width = std::max(1u, width * kPictureBox / side);
            shown_height = std::max(1u, height * kPictureBox / side);
        } else {
            const unsigned scale = std::clamp(kPictureBox / side, 1u, kMostScale);
            shown_width *= scale;
            shown_height *= scale;
        }
        return "<div class=\"picture\"><img src=\"" + html_escaped(picture) + "\" width=\"" +
               std::to_string(shown_width) + "\" height=\"" + std::to_string(shown_height) +
               "\" loading=\"lazy\" alt=\"sprite " + number + "\"></div>";
    }
    if (!data.empty()) return "<div class=\"picture\"><a href=\"" + html_escaped(data) + "\">data</a></div>";
    return "<div class=\"picture\"></div>";
}

}  // namespace

std::string sprite_number_name(int64_t number) {
    char text[24];
    std::snprintf(text, sizeof text, "%05lld", static_cast<long long>(number));
    return text;
}

std::string page_navigation(unsigned page, bool has_next) {
    std::string text = "<nav>";
    if (page > 1) {
        text += "<a href=\"index.html\">first</a>";
        text += "<a href=\"" + grid_page_name(page - 1) + "\" rel=\"prev\">previous</a>";
    }
    text += "<span>page " + std::to_string(page) + "</span>";
    if (has_next) text += "<a href=\"" + grid_page_name(page + 1) + "\" rel=\"next\">next</a>";
    return text + "</nav>\n";
}

std::string grid_page_name(unsigned page) {
    return page <= 1 ? "index.html" : "index-" + std::to_string(page) + ".html";
}

std::string grid_cell(int64_t number, const SpriteView& view, const std::string& picture, const std::string& data) {
    const std::string shown = std::to_string(number);
    std::string text = "<div class=\"cell\" id=\"s" + sprite_number_name(number) + "\">";
    text += picture_box(view, picture, data, shown);
    text += "<span class=\"number\">" + shown + "</span> " + html_escaped(kind_word(view));
    if (!view.pseudo) text += "<br>" + html_escaped(size_word(view)) + " at " + html_escaped(offsets_word(view));
    text += "<br>" + std::to_string(view.bytes) + " bytes";
    if (!view.pseudo && !view.reason.empty())
        text += "<br><span class=\"reason\">cannot be drawn: " + html_escaped(view.reason) + "</span>";
    return text + "</div>\n";
}

std::string grid_page(const std::string& title, unsigned page, bool has_next, int64_t first, int64_t last,
                      const std::string& cells) {
    const std::string name = html_escaped(title);
    std::string text = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + name;
    if (page > 1) text += " (page " + std::to_string(page) + ")";
    text += " - mendrite-show</title>\n<style>";
    text += kStyle;
    text += "</style>\n</head>\n<body>\n<h1>" + name + "</h1>\n<p>";
    text += last < first ? std::string("No sprites.")
                         : "Sprites " + std::to_string(first) + "-" + std::to_string(last) + ".";
    text += "</p>\n" + page_navigation(page, has_next) + "<div class=\"grid\">\n" + cells + "</div>\n" +
            page_navigation(page, has_next) + "</body>\n</html>\n";
    return text;
}
