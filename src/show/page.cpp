/*
 * Sets each replacement sprite beside the one it replaces and writes the result as linked HTML
 * pages. The calls run in order: pages_open, then for each section pages_begin_section, its rows
 * through pages_add_row and pages_end_section, and at last pages_finish. They share one
 * PatchPages, which holds a page's text as pieces, a heading standing as an index because its
 * counts and links are known only after its rows. Full pages after the first are written as
 * sections end, to free their memory; the first waits for the finish, since its overview tells of
 * every section. A row's layout is worked out from sizes alone, once for the CSS class and again
 * for the cells, so both must come from row_layout.
 */
#include "show/page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "os/handle.h"
#include "show/grid_page.h"
#include "show/output.h"
#include "show/stale.h"

namespace {

// Small sprites are drawn larger, by whole steps, until the larger of a row's pictures
// is this many screen pixels a side.
constexpr int kLargestScaled = 200;
constexpr int kMostScale = 4;
// The stretch of a long pseudo-sprite's data that is dumped, around its first difference.
constexpr size_t kDumpBefore = 1024;
// A section's links to its changed rows are shown open up to this many, and its lines
// as -l prints them up to this many bytes.
constexpr unsigned kOpenLinks = 40;
constexpr size_t kOpenListing = 300;

// A row's boxes are laid out from sizes alone, before any picture loads, and pictures
// load as they come into view.
const char kStyle[] =
    "body{font-family:sans-serif;margin:16px;color:#111;background:#fff}"
    "h1{font-size:20px;margin:0 0 8px}"
    "h2{font-size:17px;margin:24px 0 6px}"
    "nav{margin:8px 0}nav a,nav span{margin-right:12px}"
    "p{margin:4px 0}.listing{white-space:pre-line;margin:4px 0}ul.overview{margin:4px 0;padding-left:20px}"
    ".links a{margin-right:8px}summary{cursor:pointer}"
    "table{border-collapse:collapse}"
    "th,td{border:1px solid #bbb;padding:4px 8px;text-align:left;vertical-align:top}"
    "tr:target{outline:3px solid #fc0}"
    // Each picture is its row's box, in sprite pixels, zoomed as one: the picture at its
    // natural size, past a padding that places it. The origin's cross lies over it, in
    // lines a screen pixel thin, from the corner inside the cell's padding of 4px 8px.
    "td>img{display:block;zoom:var(--s);width:calc(var(--w)*1px);height:calc(var(--h)*1px);"
    "box-sizing:border-box;object-fit:none;object-position:0 0;image-rendering:pixelated;background:#d8d8d8}"
    "tr:not(.n)>td:has(img){position:relative}"
    "tr:not(.n)>td:has(img)::before,tr:not(.n)>td:has(img)::after{content:\"\";position:absolute;background:#06c}"
    "tr:not(.n)>td:has(img)::before{left:calc(8px + var(--x)*var(--s)*1px - 6px);top:calc(4px + var(--y)*var(--s)*1px);"
    "width:13px;height:1px}"
    "tr:not(.n)>td:has(img)::after{left:calc(8px + var(--x)*var(--s)*1px);top:calc(4px + var(--y)*var(--s)*1px - 6px);"
    "width:1px;height:13px}"
    ".c{color:#b00;font-weight:bold;background:#fee}"
    ".q{color:#555}"
    ".w{color:#b00}"
    "pre{margin:4px 0 0;font-size:12px}pre b{background:#fd6;font-weight:normal}";

// A path inside the page's folder, as a URL: every byte but the plainest percent-encoded.
std::string url_of(const std::string& path) {
    // The slash stays as it is, so that a path into a subfolder still works as a relative URL.
    std::string url;
    for (const char c : path) {
        // Unsigned, because a byte above 0x7F in a signed char would reach the %02X below as a
        // negative int and print eight digits.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '/' || byte == '.' || byte == '-' || byte == '_') {
            url += c;
        } else {
            // Holds the percent sign, two digits and the terminator: a space becomes %20.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            url += escape;
        }
    }
    return url;
}

std::string px(long value) { return std::to_string(value) + "px"; }

// Where a row's pictures lie around the sprites' common origin, in sprite pixels.
struct Area {
    // The right and bottom edges are exclusive, so a width is right - left.
    long left = 0, top = 0, right = 0, bottom = 0;
    // Without this flag the zeros above would count as a point, and every area would be stretched
    // to reach the origin.
    bool empty = true;
    void add(long x, long y, long width, long height) {
        if (empty) {
            left = x, top = y, right = x + width, bottom = y + height;
            empty = false;
            return;
        }
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x + width), bottom = std::max(bottom, y + height);
    }
};

// The one test for whether a side has a picture, used by row_layout and sprite_box alike: a
// picture that is placed must also have been counted in the area. A null view is allowed and gives
// false.
bool drawn(const SpriteView* view, const std::string& picture) {
    return view && !picture.empty() && !view->pseudo && view->reason.empty();
}

struct Layout {
    Area area;
    int scale = 1;
    bool origin = false;  // the origin is marked
};

// Unites the boxes of the row's pictures in coordinates relative to the origin, then picks the
// scale. The result depends on the row alone, so row_geometry and page_row get the same answer for
// the same row. With no picture drawn the area stays empty, which callers test for.
Layout row_layout(const PageRow& row) {
    Layout layout;
    long side = 1;
    const auto place = [&](const SpriteView* view, const std::string& picture) {
        if (!drawn(view, picture)) return;
        layout.area.add(view->header.x_offset, view->header.y_offset, view->picture.width, view->picture.height);
        // The largest side of a single picture, not of the united area: two small pictures far
        // apart are still enlarged.
        side = std::max({side, static_cast<long>(view->picture.width), static_cast<long>(view->picture.height)});
    };
    place(row.old, row.old_picture);
    place(row.replacement, row.picture);
    if (layout.area.empty) return layout;
    // The picture of the changes has its corner at the old sprite's offsets and takes the larger
    // width and height of the two, so it can reach past both. With the old one at x -10, 20 wide,
    // and the new one at x -20, 30 wide, they end at 10, but this one ends at 20. It needs both
    // views to be there.
    if (!row.changes_picture.empty()) {
        layout.area.add(row.old->header.x_offset, row.old->header.y_offset,
                        std::max(row.old->picture.width, row.replacement->picture.width),
                        std::max(row.old->picture.height, row.replacement->picture.height));
    }
    // Whole division, then limits: a side of 30 gives 6, cut to 4; 70 gives 2; 300 gives 0, raised
    // to 1.
    layout.scale = static_cast<int>(std::clamp<long>(kLargestScaled / side, 1, kMostScale));
    // An origin far from the pictures would only make the boxes large: it is left out.
    const Area& a = layout.area;
    // The origin may lie at most one `side` outside the area. With a side of 20, pictures from x
    // 10 to 30 keep it, as 10 - 20 is not above 0; from 25 to 45 they don't.
    if (a.left - side <= 0 && 0 <= a.right + side && a.top - side <= 0 && 0 <= a.bottom + side) {
        layout.origin = true;
        // One pixel at the origin widens the area to hold it, so the offsets of the cross are not
        // negative. It comes after the test, which reads the same area through `a`.
        layout.area.add(0, 0, 1, 1);
    }
    return layout;
}

// The column names the picture; the pages are kept small.
std::string picture_box(const Layout& layout, const std::string& picture, int x, int y) {
    // An empty cell keeps the later columns in their places.
    if (picture.empty()) return "<td></td>";
    std::string text = "<td><img src=\"" + url_of(picture) + "\"";
    // Not negative, since row_layout added this picture's corner to the area. An area from x -20
    // and a picture at x -10 give a left padding of 10 sprite pixels, which the zoom enlarges with
    // the picture.
    const long left = x - layout.area.left;
    const long top = y - layout.area.top;
    if (left != 0 || top != 0) text += " style=\"padding:" + px(top) + " 0 0 " + px(left) + "\"";
    return text + " loading=\"lazy\"></td>";
}

// Takes the layout of the whole row, so that the old and the new picture share one origin and can
// be compared by eye.
std::string sprite_box(const Layout& layout, const SpriteView* view, const std::string& picture) {
    if (!drawn(view, picture)) return "<td></td>";
    return picture_box(layout, picture, view->header.x_offset, view->header.y_offset);
}

// When one is the start of the other, the result is the shorter length, which is no valid index
// into that one.
size_t first_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && a[i] == b[i]) ++i;
    return i;
}

// A pseudo-sprite's data in lines of 16 bytes, each after its offset; with `other`, the
// bytes that differ from it are marked.
std::string dump(const std::vector<unsigned char>& data, const std::vector<unsigned char>* other) {
    // Data up to kDumpBytes long is dumped whole; the window below is only for longer data.
    size_t from = 0;
    size_t to = data.size();
    if (data.size() > kDumpBytes) {
        const size_t difference = other ? first_difference(data, *other) : 0;
        // Rounded down to a line start. A difference at 5000 gives 4992, and 1024 bytes before
        // that the dump begins at 3968. kDumpBefore is a multiple of 16 too, so the offsets stay
        // whole lines.
        from = difference / 16 * 16;
        from = from > kDumpBefore ? from - kDumpBefore : 0;
        to = std::min(data.size(), from + kDumpBytes);
    }
    std::string text = "<pre>";
    if (from > 0) text += "...\n";
    for (size_t i = from; i < to; ++i) {
        // Room for an offset of sixteen digits, a space and the terminator.
        char hex[24];
        if ((i - from) % 16 == 0) {
            std::snprintf(hex, sizeof hex, "%04zX ", i);
            text += hex;
        }
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        // Bytes past the end of `other` count as different. The test of the size comes first, so
        // that nothing is read beyond it.
        const bool differs = other && (i >= other->size() || (*other)[i] != data[i]);
        text += differs ? std::string("<b>") + hex + "</b>" : hex;
        // The last byte gets a space even when it fills a line, and that space is taken off after
        // the loop.
        text += (i + 1 - from) % 16 == 0 && i + 1 < to ? "\n" : " ";
    }
    if (!text.empty() && text.back() == ' ') text.pop_back();
    if (to < data.size()) text += "\n...";
    return text + "</pre>";
}

// `side` is put in as it is, so it must be plain text. `other` serves only to mark bytes in the
// dump, and may be null.
std::string details(const char* side, const SpriteView& view, const SpriteView* other) {
    std::string text = std::string(side) + ": " + html_escaped(kind_word(view));
    if (!view.pseudo) text += " " + size_word(view) + " at " + offsets_word(view);
    text += ", " + std::to_string(view.bytes) + " bytes";
    if (!view.pseudo && !view.reason.empty())
        text += "<br><span class=\"w\">cannot be drawn: " + html_escaped(view.reason) + "</span>";
    if (view.pseudo && !view.dump.empty())
        text += dump(view.dump, other && other->pseudo ? &other->dump : nullptr);
    return text;
}

// Reads section.changed, which grows with each row, so the line is right only once the section has
// ended.
std::string summary_line(const PageSection& section) {
    if (section.grf.empty()) return "";
    if (section.changed == 0) return html_escaped(section.grf) + " already holds every sprite of this section";
    return std::to_string(section.changed) + " of " + std::to_string(section.sprite_count) +
           " entries change the sprite they replace";
}

// Called while a page is being written, not when the section begins, as the count and the links
// are complete only then. The id kN is the target of the overview's links.
std::string heading(const PatchPages& pages, const PageSection& section) {
    std::string text = "<h2 id=\"k" + std::to_string(section.number) + "\">Section " +
                       std::to_string(section.number) + ": " + html_escaped(section.source_name) + "</h2>\n";
    // For a listing that is empty or all line ends the search gives npos, and npos + 1 wraps to 0,
    // leaving an empty string.
    const std::string listing = section.listing.substr(0, section.listing.find_last_not_of('\n') + 1);
    const size_t first_line = listing.find('\n');
    // A long listing of a single line stays open, as nothing would be left to fold under it.
    if (listing.size() > kOpenListing && first_line != std::string::npos) {
        // A long list of sprite numbers waits folded under the line of the file's name.
        text += "<details class=\"listing\"><summary>" + html_escaped(listing.substr(0, first_line)) +
                "; its sprites</summary>" + html_escaped(listing.substr(first_line + 1)) + "</details>\n";
    } else {
        text += "<p class=\"listing\">" + html_escaped(listing) + "</p>\n";
    }
    if (section.grf.empty()) {
        text += "<p>Shown alone: no GRF file</p>\n";
    } else {
        if (section.other_name)
            text += "<p class=\"w\">Shown beside " + html_escaped(section.grf) + ", but the section was made from " +
                    html_escaped(section.source_name) + ".grf</p>\n";
        text += "<p>Shown beside: " + html_escaped(section.grf) + ", in the palette " + html_escaped(pages.palette) +
                ". " + summary_line(section) + ".</p>\n";
        // A long list waits folded, so that the table stays near the top.
        if (section.changed > kOpenLinks)
            text += "<details class=\"links\"><summary>Rows that change something: " + std::to_string(section.changed) +
                    "</summary>" + section.links + "</details>\n";
        else if (section.changed > 0)
            text += "<p class=\"links\">Rows that change something: " + section.links + "</p>\n";
    }
    return text;
}

// The columns must match the cells that page_row writes: five with an old sprite, three without.
std::string table_head(bool with_old) {
    return with_old ? "<table>\n<tr><th>sprite</th><th>old</th><th>new</th><th>changes</th><th>what</th></tr>\n"
                    : "<table>\n<tr><th>sprite</th><th>new</th><th>what</th></tr>\n";
}

// The first page's overview: the whole patch in a few lines, a link to each section.
std::string overview(const PatchPages& pages) {
    const unsigned count = static_cast<unsigned>(pages.pages.size());
    std::string text = "<p>" + std::to_string(pages.entries) + " entries in " + std::to_string(pages.sections.size()) +
                       " section" + (pages.sections.size() == 1 ? "" : "s") + ", drawn in the palette " +
                       html_escaped(pages.palette) + ".";
    if (count > 1) {
        text += " Pages:";
        for (unsigned page = 1; page <= count; ++page)
            text += " <a href=\"" + grid_page_name(page) + "\">" + std::to_string(page) + "</a>";
    }
    text += "</p>\n<ul class=\"overview\">\n";
    for (const PageSection& section : pages.sections) {
        // The overview stands on the first page, so a section there needs only the fragment:
        // section 3 gives #k3, or index-2.html#k3 when it begins on page 2.
        const std::string where = (section.page == 1 ? "" : grid_page_name(section.page)) + "#k" +
                                  std::to_string(section.number);
        text += "<li><a href=\"" + where + "\">Section " + std::to_string(section.number) + "</a>, made from " +
                html_escaped(section.source_name) + ".grf: ";
        if (section.grf.empty()) {
            text += std::to_string(section.sprite_count) + " entries, shown alone";
        } else {
            text += "shown beside " + html_escaped(section.grf) +
                    (section.other_name ? " <span class=\"w\">(another name)</span>" : "") + "; " +
                    summary_line(section);
        }
        text += "</li>\n";
    }
    return text + "</ul>\n";
}

// Needs final counts for the headings on this page and, for page 1, for all sections.
std::string page_text(const PatchPages& pages, unsigned page, bool has_next) {
    const std::string name = html_escaped(pages.title);
    std::string text = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + name;
    if (page > 1) text += " (page " + std::to_string(page) + ")";
    text += " - mendrite-show</title>\n<style>";
    text += kStyle;
    // The list grows only when a row has a geometry, so it can be shorter than the list of pages.
    // The index in the class name is the one pages_add_row gave the row.
    if (pages.geometries.size() >= page)
        for (size_t i = 0; i < pages.geometries[page - 1].size(); ++i)
            text += "\n.g" + std::to_string(i) + "{" + pages.geometries[page - 1][i] + "}";
    // A page alone needs no way to the others.
    const std::string links = page > 1 || has_next ? page_navigation(page, has_next) : "";
    text += "</style>\n</head>\n<body>\n<h1>" + name + "</h1>\n" + links;
    if (page == 1) text += overview(pages);
    for (const PatchPages::Piece& piece : pages.pages[page - 1])
        text += piece.heading >= 0 ? heading(pages, pages.sections[static_cast<size_t>(piece.heading)]) : piece.html;
    return text + links + "</body>\n</html>\n";
}

// Pages count from 1, the vector from 0. A page comes into being with its first piece, so the
// vector's size tells how many pages there are.
void add(PatchPages& pages, unsigned page, PatchPages::Piece piece) {
    if (pages.pages.size() < page) pages.pages.resize(page);
    pages.pages[page - 1].push_back(std::move(piece));
}

// Writes page `page` beside its place, to be put there at the end of the run.
void write_page(PatchPages& pages, unsigned page, bool has_next) {
    const std::string name = grid_page_name(page);
    const std::string path = inside(pages.folder, name);
    const std::string text = page_text(pages, page, has_next);
    // Page 1 takes over the file that pages_open made and opened; the others are made and opened
    // here.
    std::unique_ptr<AtomicFile> file = page == 1 ? std::move(pages.first) : std::make_unique<AtomicFile>();
    if (page > 1) open_output_file(*file, path, *pages.inputs);
    FileInfo like;
    like.mode = 0666 & ~creation_mask();
    // A short write ends the run before finish is tried, and errno still tells why.
    if (write_all(file->fd(), text.data(), text.size()) != text.size() || !file->finish(like))
        fatal("Error while writing %s: %s\n", path.c_str(), error_text(errno).c_str());
    pages.own.insert(name);
    // Pages from 2 on come in rising order and page 1 after them all, put in front: so files[i]
    // holds page i + 1, which pages_finish relies on for the paths.
    if (page > 1) pages.files.push_back(std::move(file));
    else pages.files.insert(pages.files.begin(), std::move(file));
    // Only the page's contents are freed. Its place in the vector stays, as the number of pages
    // and the indexes of later ones depend on it.
    pages.pages[page - 1].clear();
    pages.pages[page - 1].shrink_to_fit();
    if (pages.geometries.size() >= page) pages.geometries[page - 1] = {};
}

// With 499 entries placed the next goes on page 1, with 500 on page 2.
unsigned current_page(const PatchPages& pages) { return pages.entries / kPageEntries + 1; }

// How many bytes of a well-formed UTF-8 character begin at text[at]; 0 when none does.
size_t utf8_length(const std::string& text, size_t at) {
    // Past the end it gives 0, which no test for a following byte accepts, so a character cut
    // short counts as malformed without a read beyond the text.
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    if (lead < 0x80) return 1;
    // 80 to BF can only continue a character, C0 and C1 could only begin long forms, and from F5
    // on the values are too large.
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const size_t length = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    // The second byte's range rules out long forms, surrogates and values past U+10FFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    // ED A0 80 would be a surrogate: A0 is above the limit 9F, so the result is 0.
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

// Goes through the text by characters: a well-formed longer one is copied whole, and a bad byte is
// consumed alone, so that reading starts afresh at the next.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const size_t length = utf8_length(text, at);
        if (length > 1) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (length == 0) {
                // The page is UTF-8: a byte that is not is shown by its value.
                char escape[8];
                // A lone byte E9 becomes the four characters \xE9.
                std::snprintf(escape, sizeof escape, "\\x%02X", byte);
                out += escape;
            } else {
                // The line end is kept because listings are split at it and shown with
                // white-space:pre-line. A tab becomes '?'.
                out += (byte < 0x20 && c != '\n') || byte == 0x7F ? '?' : c;
            }
        }
    }
    return out;
}

// The folder and the inputs must be set before. The file stays open in pages.first until
// write_page takes it for page 1.
void pages_open(PatchPages& pages) {
    pages.first = std::make_unique<AtomicFile>();
    open_output_file(*pages.first, inside(pages.folder, grid_page_name(1)), *pages.inputs);
}

// Sprite 37 of section 2 gives k2-s00037, or s00037 when there is one section. Sprite numbers can
// recur between sections, and ids must be unique on a page.
std::string row_anchor(bool several, unsigned section, unsigned number) {
    return (several ? "k" + std::to_string(section) + "-s" : std::string("s")) + sprite_number_name(number);
}

// A single picture of 30 by 20 at offsets -20, -15 gives --s:4;--w:30;--h:20;--x:20;--y:15. The
// string also serves pages_add_row as the key by which rows share a class.
std::string row_geometry(const PageRow& row) {
    const Layout layout = row_layout(row);
    if (layout.area.empty) return "";
    // Sprite pixels, as plain numbers.
    std::string text = "--s:" + std::to_string(layout.scale) + ";--w:" +
                       std::to_string(layout.area.right - layout.area.left) +
                       ";--h:" + std::to_string(layout.area.bottom - layout.area.top);
    if (layout.origin) text += ";--x:" + std::to_string(-layout.area.left) + ";--y:" + std::to_string(-layout.area.top);
    return text;
}

std::string page_row(const PageRow& row, const std::string& anchor, const std::string& geometry) {
    const Layout layout = row_layout(row);
    std::string text = "<tr id=\"" + anchor + "\"";
    if (!layout.area.empty) {
        // Class n keeps the style sheet from drawing the cross, as --x and --y are not set without
        // an origin.
        const std::string classes = geometry + (layout.origin ? "" : (geometry.empty() ? "n" : " n"));
        if (!classes.empty()) text += " class=\"" + classes + "\"";
        if (geometry.empty()) text += " style=\"" + row_geometry(row) + "\"";
    }
    text += "><td>" + std::to_string(row.number) + "</td>";
    if (row.old) text += sprite_box(layout, row.old, row.old_picture);
    text += sprite_box(layout, row.replacement, row.picture);
    if (row.old) {
        if (row.changes_picture.empty()) {
            text += "<td></td>";
        } else {
            // The same offsets as row_layout used for this picture; others could place it outside
            // the row's box.
            text += picture_box(layout, row.changes_picture, row.old->header.x_offset, row.old->header.y_offset);
        }
    }
    text += "<td>";
    if (row.changes) {
        const std::string words = changes_words(*row.changes);
        if (!words.empty())
            text += std::string("<span class=\"") + (changes_shown(*row.changes) ? "c" : "q") + "\">" + words +
                    "</span><br>";
    }
    const SpriteView& view = *row.replacement;
    // When both are real sprites that can be drawn and their view_columns are equal, one
    // description serves for both.
    if (row.old && !view.pseudo && !row.old->pseudo && view.reason.empty() && row.old->reason.empty() &&
        view_columns(view) == view_columns(*row.old)) {
        text += details("both", view, nullptr);
    } else {
        text += details("new", view, row.old);
        // Each is given the other, so bytes that differ are marked in both dumps. A real sprite's
        // text needs a line break after it, while a dump is a block of its own.
        if (row.old) text += (view.pseudo ? "" : "<br>") + details("old", *row.old, &view);
    }
    return text + "</td></tr>\n";
}

// The sprite_count must be set already, as it decides the page. After exactly 500 rows a section
// with sprites begins page 2, but an empty one goes to (500 - 1) / 500 + 1 = 1, and no page is
// made for its heading alone.
void pages_begin_section(PatchPages& pages, PageSection section) {
    // An empty section stands on the page of the rows before it.
    section.page = section.sprite_count > 0 || pages.entries == 0 ? current_page(pages)
                                                                  : (pages.entries - 1) / kPageEntries + 1;
    // Copied out, with the test below, before the section is moved away.
    const unsigned page = section.page;
    const bool with_old = !section.grf.empty();
    pages.sections.push_back(std::move(section));
    // Holds the heading's place by index, which stays valid when the vector of sections grows.
    add(pages, page, {static_cast<int>(pages.sections.size() - 1), {}});
    add(pages, page, {-1, table_head(with_old)});
    pages.table_open = true;
}

// A section must have been begun. The row's text is made here, so the views it points to need not
// outlive the call as far as the pages go.
void pages_add_row(PatchPages& pages, const PageRow& row) {
    PageSection& section = pages.sections.back();
    const unsigned page = current_page(pages);
    // The table is closed here only when the last row filled its page and the section goes on. The
    // repeated heading has no id, so links to the section lead to its beginning.
    if (!pages.table_open) {
        add(pages, page,
            {-1, "<h2>Section " + std::to_string(section.number) + ": " + html_escaped(section.source_name) +
                     " (continued)</h2>\n" + table_head(row.old != nullptr)});
        pages.table_open = true;
    }
    const std::string anchor = row_anchor(pages.several, section.number, row.number);
    // Rows of one size share a class of the page's.
    std::string geometry = row_geometry(row);
    if (!geometry.empty()) {
        if (pages.geometries.size() < page) pages.geometries.resize(page);
        std::vector<std::string>& known = pages.geometries[page - 1];
        const auto at = std::find(known.begin(), known.end(), geometry);
        // For a new geometry the search ends at end(), so the index is the size before the push:
        // the third distinct one becomes g2. The name replaces the geometry, which is why it is
        // worked out again for the list.
        geometry = "g" + std::to_string(at - known.begin());
        if (at == known.end()) known.push_back(row_geometry(row));
    }
    add(pages, page, {-1, page_row(row, anchor, geometry)});
    if (row.changes && !row.changes->none) {
        ++section.changed;
        // The link will stand in the section's heading, so it is relative to the heading's page,
        // not to the row's.
        section.links += "<a href=\"" + (page == section.page ? "" : grid_page_name(page)) + "#" + anchor + "\">" +
                         std::to_string(row.number) + "</a>";
    }
    ++pages.entries;
    // Closes the full page but does not begin the next: 500 entries in all make one page, not a
    // second empty one.
    if (pages.entries % kPageEntries == 0) {
        add(pages, page, {-1, "</table>\n"});
        pages.table_open = false;
    }
}

void pages_end_section(PatchPages& pages) {
    // An open table is on the last page there is, as rows and sections are only added there.
    if (pages.table_open) add(pages, static_cast<unsigned>(pages.pages.size()), {-1, "</table>\n"});
    pages.table_open = false;
    // Every heading so far is known: the full pages before the last, which have a page after
    // them, can go.
    const unsigned last = static_cast<unsigned>(pages.pages.size());
    // `written` leaves out page 1: at 0 the loop starts with page 2, and after page 2 it is 1, so
    // the next start is page 3. The last page is held back, since the next section may still begin
    // on it.
    for (unsigned page = std::max(2u, pages.written + 2); page < last; ++page) {
        write_page(pages, page, true);
        pages.written = page - 1;
    }
}

void pages_finish(PatchPages& pages) {
    // A patch without sections still gets a first page, with an overview that lists none.
    if (pages.pages.empty()) pages.pages.resize(1);
    const unsigned last = static_cast<unsigned>(pages.pages.size());
    for (unsigned page = std::max(2u, pages.written + 2); page <= last; ++page) write_page(pages, page, page < last);
    // Must follow the other pages: write_page puts this one in front of their files.
    write_page(pages, 1, last > 1);
    // Comes after all pages are written, when `own` holds all their names, so that they can be
    // told from what an earlier run left.
    remove_stale_outputs(pages.folder, pages.own, *pages.inputs);
    // From the last page down to the first, so index.html takes its place only when the pages it
    // links to are there.
    for (size_t i = pages.files.size(); i-- > 0;)
        install_output_file(*pages.files[i], inside(pages.folder, grid_page_name(static_cast<unsigned>(i + 1))), true);
}
