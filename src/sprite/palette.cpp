/*
 * Turns a palette name or file into 256 colours. The file is read whole into memory, its format is
 * chosen by the signature on its first line or, failing that, by its exact size, and the parser
 * for that format walks the text line by line. Problems travel back as message strings, an empty
 * one meaning success. Colours are parsed into a scratch palette and copied to the caller's only
 * at the end, so a bad file leaves that one as it was.
 */
#include "sprite/palette.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "os/error.h"
#include "os/handle.h"
#include "os/identity.h"

namespace {

// Far more than any palette file needs; a larger one is not a palette.
constexpr size_t kLargestPaletteFile = 1 << 20;
// Raw colours carry no signature, so exactly this size is what identifies them.
constexpr size_t kRawPaletteSize = 3 * 256;

std::string problem(const std::string& path, const std::string& what) {
    return "Bad palette file " + path + ": " + what;
}

std::string problem_at(const std::string& path, unsigned line, const std::string& what) {
    return "Bad palette file " + path + ", line " + std::to_string(line) + ": " + what;
}

// Appends the whole file to `text`; on false, `error` holds the finished message and `text` may
// hold part of the file.
bool read_palette_text(const std::string& path, std::string& text, std::string& error) {
    FileHandle file = open_for_reading(path);
    FileInfo info;
    if (!file || !file_info(file.get(), info)) {
        error = "Can't open " + path + ": " + error_text(errno);
        return false;
    }
    if (!info.regular) {
        error = problem(path, "not a regular file");
        return false;
    }
    char chunk[8192];
    for (;;) {
        const long n = read_some(file.get(), chunk, sizeof chunk);
        // A signal interrupted the read before it delivered anything, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "Error while reading " + path + ": " + error_text(errno);
            return false;
        }
        if (n == 0) return true;
        text.append(chunk, static_cast<size_t>(n));
        // Checked after each chunk, so memory stays bounded even if the file grows while being
        // read: `text` exceeds the limit by at most one chunk.
        if (text.size() > kLargestPaletteFile) {
            error = problem(path, "too large for a palette");
            return false;
        }
    }
}

// The text's lines, one at a time, without their line ends.
struct Lines {
    // A view into the caller's text, which must outlive this and the lines handed out.
    std::string_view rest;
    unsigned number = 0;
    // "a\r\n\nb\n" gives "a", an empty line and "b": the final line end starts no further line.
    // `number` is that of the line just returned, counting from 1, and stays put when nothing is
    // left.
    bool next(std::string_view& line) {
        if (rest.empty()) return false;
        const size_t end = rest.find('\n');
        line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;
        return true;
    }
};

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

// Reads a whole number up to `limit` from the front of `text`, after blanks.
bool take_number(std::string_view& text, unsigned limit, unsigned& value) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    value = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        value = value * 10 + static_cast<unsigned>(text.front() - '0');
        // Testing after every digit keeps `value` from overflowing however many digits follow: it
        // never passes ten times the limit plus 9.
        if (value > limit) return false;
        text.remove_prefix(1);
    }
    // The number must end at a blank or the end of the text, so "12x" and "255,0" are refused.
    // `text` is left at what follows, ready for the next call.
    return text.empty() || blank(text.front());
}

// "R G B", each 0 to 255; GIMP lets a colour's name follow.
bool take_colour(std::string_view text, Rgb& colour, bool name_may_follow) {
    unsigned red, green, blue;
    if (!take_number(text, 255, red) || !take_number(text, 255, green) || !take_number(text, 255, blue)) return false;
    if (!name_may_follow && !trimmed(text).empty()) return false;
    colour = {static_cast<unsigned char>(red), static_cast<unsigned char>(green), static_cast<unsigned char>(blue)};
    return true;
}

const char kColourWanted[] = "expected a colour: red, green and blue from 0 to 255";

std::string read_jasc(const std::string& path, Lines lines, Palette& palette) {
    std::string_view line;
    lines.next(line);  // the signature, already checked
    // A line that is missing is reported at the number it would have had.
    auto next_or_missing = [&lines](std::string_view& text) {
        if (lines.next(text)) return;
        text = {};
        ++lines.number;
    };
    next_or_missing(line);
    if (trimmed(line) != "0100") return problem_at(path, lines.number, "expected the version 0100");
    unsigned count = 0;
    next_or_missing(line);
    std::string_view count_text = trimmed(line);
    if (!take_number(count_text, 65535, count) || !count_text.empty())
        return problem_at(path, lines.number, "expected the number of colours");
    if (count != palette.size())
        return problem_at(path, lines.number, "it holds " + std::to_string(count) + " colours; a sprite palette has 256");
    for (size_t i = 0; i < palette.size(); ++i) {
        if (!lines.next(line))
            return problem_at(path, lines.number + 1, "the file ends after " + std::to_string(i) + " of its colours");
        if (!take_colour(line, palette[i], false)) return problem_at(path, lines.number, kColourWanted);
    }
    while (lines.next(line))
        if (!trimmed(line).empty()) return problem_at(path, lines.number, "more than 256 colours");
    return {};
}

std::string read_gimp(const std::string& path, Lines lines, Palette& palette) {
    std::string_view line;
    lines.next(line);  // the signature, already checked
    size_t count = 0;
    while (lines.next(line)) {
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        // Header fields count only ahead of the first colour; later, such a line is reported as a
        // bad colour.
        if (count == 0 && (text.substr(0, 5) == "Name:" || text.substr(0, 8) == "Columns:")) continue;
        // Must come before the colour is parsed, since `palette[count]` would be past the end.
        if (count == palette.size()) return problem_at(path, lines.number, "more than 256 colours");
        if (!take_colour(text, palette[count], true)) return problem_at(path, lines.number, kColourWanted);
        ++count;
    }
    if (count != palette.size())
        return problem(path, "it holds " + std::to_string(count) + " colours; a sprite palette has 256");
    return {};
}

// The signature must fill its line apart from trailing blanks: "JASC-PAL \r\n" matches,
// "JASC-PAL2" does not.
bool starts_with_line(std::string_view text, std::string_view signature) {
    if (text.substr(0, signature.size()) != signature) return false;
    const std::string_view rest = trimmed(text.substr(signature.size()));
    return rest.empty() || rest.front() == '\n' || rest.front() == '\r';
}

}  // namespace

std::string read_palette_file(const std::string& path, Palette& palette) {
    std::string text;
    std::string error;
    if (!read_palette_text(path, text, error)) return error;
    Palette read{};
    Lines lines{text};
    if (starts_with_line(text, "JASC-PAL")) {
        error = read_jasc(path, lines, read);
    } else if (starts_with_line(text, "GIMP Palette")) {
        error = read_gimp(path, lines, read);
    } else if (text.size() == kRawPaletteSize) {
        for (size_t i = 0; i < read.size(); ++i)
            read[i] = {static_cast<unsigned char>(text[3 * i]), static_cast<unsigned char>(text[3 * i + 1]),
                       static_cast<unsigned char>(text[3 * i + 2])};
    } else {
        error = problem(path, "neither a JASC-PAL nor a GIMP palette, nor 768 bytes of colours");
    }
    if (error.empty()) palette = read;
    return error;
}

// The two built-in names match exactly and win over files so named; such a file can still be
// reached as "./dos".
std::string named_palette(const std::string& name, Palette& palette) {
    if (name == "dos") {
        palette = dos_palette();
        return {};
    }
    if (name == "windows") {
        palette = windows_palette();
        return {};
    }
    return read_palette_file(name, palette);
}
