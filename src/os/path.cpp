#include "os/path.h"

#include <algorithm>

namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// "\\?\" and "\\.\" say how Windows is to read the rest of the path; they belong to
// the folder, and the rest follows the usual rules.
size_t device_prefix_length(std::string_view path, PathStyle style) {
    if (style != PathStyle::windows || path.size() < 4) return 0;
    bool prefixed = is_separator(path[0], style) && is_separator(path[1], style) &&
                    (path[2] == '?' || path[2] == '.') && is_separator(path[3], style);
    return prefixed ? 4 : 0;
}

// Index of the first character of the file name.
size_t name_start(std::string_view path, PathStyle style) {
    size_t prefix = device_prefix_length(path, style);
    std::string_view rest = path.substr(prefix);
    size_t separator = rest.find_last_of(style == PathStyle::windows ? "\\/" : "/");
    if (separator != std::string_view::npos) return prefix + separator + 1;
    size_t colon = style == PathStyle::windows ? rest.find(':') : std::string_view::npos;
    return prefix + (colon == std::string_view::npos ? 0 : colon + 1);
}

}  // namespace

std::string_view base_name(std::string_view path, PathStyle style) { return path.substr(name_start(path, style)); }

std::string beside(std::string_view path, std::string_view name, PathStyle style) {
    return std::string(path.substr(0, name_start(path, style))) += name;
}

std::string directory_of(std::string_view path, PathStyle style) {
    size_t start = name_start(path, style);
    return start == 0 ? std::string(".") : std::string(path.substr(0, start));
}

bool is_descriptor_path(std::string_view resolved, PathStyle style) {
    if (style != PathStyle::posix) return false;
    // Takes the next part of the path when it is `part`, or any one part when empty.
    auto take = [&](std::string_view part) {
        if (resolved.empty() || resolved.front() != '/') return false;
        const size_t end = std::min(resolved.find('/', 1), resolved.size());
        const std::string_view found = resolved.substr(1, end - 1);
        if (found.empty() || (!part.empty() && found != part)) return false;
        resolved.remove_prefix(end);
        return true;
    };
    // The one part left, the descriptor's number (or any name the system may give it).
    auto last = [&] { return take("") && resolved.empty(); };
    const std::string_view whole = resolved;
    if (whole == "/dev/stdin" || whole == "/dev/stdout" || whole == "/dev/stderr") return true;
    if (take("dev")) return take("fd") && last();
    if (!take("proc") || !take("")) return false;
    if (take("task") && !take("")) return false;
    return take("fd") && last();
}
