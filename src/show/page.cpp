#include "show/page.h"

#include <algorithm>
#include <cstdio>

namespace {

// Small sprites are drawn larger, up to this many screen pixels a side.
constexpr unsigned kLargestScaled = 256;
constexpr unsigned kMostScale = 4;

const char kStyle[] =
    "body{font-family:sans-serif;margin:16px;color:#111;background:#fff}"
    "h1{font-size:20px;margin:0 0 12px}"
    "h2{font-size:17px;margin:24px 0 6px}"
    "p.listing{margin:0 0 8px;white-space:pre-line}"
    "table{border-collapse:collapse}"
    "th,td{border:1px solid #bbb;padding:4px 8px;text-align:left;vertical-align:top}"
    "td.picture{background:#d8d8d8;min-width:40px}"
    "td.picture img{display:block;image-rendering:pixelated}"
    "td.none{color:#666;font-style:italic}"
    "span.differs{color:#b00;font-weight:bold}"
    "pre{margin:0;font-size:12px}";

// A path inside the page's folder, as a URL: every byte but the plainest percent-encoded.
std::string url_of(const std::string& path) {
    std::string url;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '/' || byte == '.' || byte == '-' || byte == '_') {
            url += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            url += escape;
        }
    }
    return url;
}

std::string details(const SpriteView& view) {
    std::string text = html_escaped(kind_word(view));
    if (!view.pseudo) text += " " + size_word(view) + " at " + offsets_word(view);
    text += ", " + std::to_string(view.bytes) + " bytes";
    if (!view.reason.empty()) text += "<br>cannot be drawn: " + html_escaped(view.reason);
    if (view.pseudo && !view.dump.empty()) {
        text += "<pre>";
        for (size_t i = 0; i < view.dump.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", view.dump[i]);
            text += hex;
            text += (i + 1) % 16 == 0 ? "\n" : " ";
        }
        if (view.bytes - 3 > view.dump.size()) text += "...";
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
        text += "</pre>";
        return text;
    }
    return text;
}

std::string picture_cell(const SpriteView& view, const std::string& picture, const std::string& alt) {
    if (picture.empty()) return "<td class=\"picture\"></td>";
    const unsigned side = std::max(view.picture.width, view.picture.height);
    const unsigned scale = std::clamp(kLargestScaled / std::max(side, 1u), 1u, kMostScale);
    return "<td class=\"picture\"><img src=\"" + url_of(picture) + "\" alt=\"" + alt + "\" style=\"width:" +
           std::to_string(view.picture.width * scale) + "px;height:" + std::to_string(view.picture.height * scale) +
           "px\"></td>";
}

// How many bytes of a well-formed UTF-8 character begin at text[at]; 0 when none does.
size_t utf8_length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    if (lead < 0x80) return 1;
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const size_t length = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    // The second byte's range rules out long forms, surrogates and values past U+10FFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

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
                std::snprintf(escape, sizeof escape, "\\x%02X", byte);
                out += escape;
            } else {
                out += (byte < 0x20 && c != '\n') || byte == 0x7F ? '?' : c;
            }
        }
    }
    return out;
}

std::string page_start(const std::string& patch_name) {
    const std::string name = html_escaped(patch_name);
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + name +
           " - mendrite-show</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" + name + "</h1>\n";
}

std::string page_section(unsigned section, const std::string& source_name, const std::string& listing,
                         const std::string& grf) {
    std::string text = "<h2>Section " + std::to_string(section) + ": " + html_escaped(source_name) + "</h2>\n";
    text += "<p class=\"listing\">" + html_escaped(listing.substr(0, listing.find_last_not_of('\n') + 1));
    text += grf.empty() ? "\nShown alone: no GRF file" : "\nShown beside: " + html_escaped(grf);
    text += "</p>\n<table>\n<tr><th>sprite</th><th>old</th><th>new</th><th>details</th></tr>\n";
    return text;
}

std::string page_entry(unsigned number, const SpriteView& replacement, const std::string& picture,
                       const SpriteView* old, const std::string& old_picture) {
    const std::string sprite = std::to_string(number);
    std::string text = "<tr><td>" + sprite + "</td>";
    text += old ? picture_cell(*old, old_picture, "old sprite " + sprite) : "<td class=\"none\">no GRF file</td>";
    text += picture_cell(replacement, picture, "new sprite " + sprite);
    text += "<td>new: " + details(replacement);
    if (old) {
        text += (replacement.pseudo ? "" : "<br>") + std::string("old: ") + details(*old);
        if (views_differ(replacement, *old)) text += "<br><span class=\"differs\">differs</span>";
    }
    return text + "</td></tr>\n";
}

std::string page_section_end() { return "</table>\n"; }

std::string page_end() { return "</body>\n</html>\n"; }
