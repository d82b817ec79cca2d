#include "os/path.h"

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
