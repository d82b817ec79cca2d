/*
 * Takes paths apart as text, without asking the file system. The split between folder and file
 * name comes from `name_start`, which `base_name`, `beside` and `directory_of` share, so that the
 * three agree on where the name begins. The other functions tell apart names and paths that the
 * system treats as devices, streams or descriptors. The style is an argument throughout, so either
 * platform's rules can be applied on both.
 */
#include "os/path.h"

#include <strings.h>

#include <algorithm>
#include <array>

namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Index of the first character of the file name.
size_t name_start(std::string_view path, PathStyle style) {
    // The prefix is set aside so that its own separators are not taken for the folder's: in
    // `\\?\C:\a.grf` the rest has its last separator at 2, and the name starts at 4 + 2 + 1 = 7.
    size_t prefix = device_prefix_length(path, style);
    std::string_view rest = path.substr(prefix);
    size_t separator = rest.find_last_of(style == PathStyle::windows ? "\\/" : "/");
    if (separator != std::string_view::npos) return prefix + separator + 1;
    // With no separator the first colon ends the drive: `C:a.grf` gives 2, and a later colon stays
    // in the name.
    size_t colon = style == PathStyle::windows ? rest.find(':') : std::string_view::npos;
    return prefix + (colon == std::string_view::npos ? 0 : colon + 1);
}

// Windows opens these names as devices, whatever extension follows them.
bool is_device_name(std::string_view name) {
    // The first dot ends the stem, so `nul.tar.gz` is still `nul`.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    auto is = [&](std::string_view device) {
        return stem.size() == device.size() && strncasecmp(stem.data(), device.data(), stem.size()) == 0;
    };
    for (std::string_view device : {"con", "nul", "prn", "aux", "conin$", "conout$"})
        if (is(device)) return true;
    // The length is checked first, since a view has no terminator to stop the comparison; a bare
    // `com` is no device.
    if (stem.size() < 4 || (strncasecmp(stem.data(), "com", 3) != 0 && strncasecmp(stem.data(), "lpt", 3) != 0))
        return false;
    // Must equal a whole entry, so `com10` is an ordinary name.
    std::string_view number = stem.substr(3);
    // The digits 1 to 9, and the superscripts one, two and three, which Windows counts too.
    static constexpr std::array<std::string_view, 12> kPorts{"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                             "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (std::string_view port : kPorts)
        if (number == port) return true;
    return false;
}

}  // namespace

size_t device_prefix_length(std::string_view path, PathStyle style) {
    if (style != PathStyle::windows || path.size() < 4) return 0;
    bool prefixed = is_separator(path[0], style) && is_separator(path[1], style) &&
                    (path[2] == '?' || path[2] == '.') && is_separator(path[3], style);
    return prefixed ? 4 : 0;
}


std::string_view base_name(std::string_view path, PathStyle style) { return path.substr(name_start(path, style)); }

std::string beside(std::string_view path, std::string_view name, PathStyle style) {
    // The folder part keeps its separator, so none is added: `a/b.grf` and `c` give `a/c`.
    return std::string(path.substr(0, name_start(path, style))) += name;
}

std::string directory_of(std::string_view path, PathStyle style) {
    size_t start = name_start(path, style);
    return start == 0 ? std::string(".") : std::string(path.substr(0, start));
}

bool is_safe_source_name(std::string_view source_name, PathStyle style) {
    if (source_name.find_first_of("/\\:") != std::string_view::npos) return false;
    return style != PathStyle::windows || !is_device_name(source_name);
}

bool names_device(std::string_view path, PathStyle style) {
    return style == PathStyle::windows && is_device_name(base_name(path, style));
}

bool names_stream(std::string_view path, PathStyle style) {
    if (style != PathStyle::windows) return false;
    std::string_view rest = path.substr(device_prefix_length(path, style));
    // Only a single letter before the colon makes a drive: `C:a.grf` names no stream, `ab:c` does.
    const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                       ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'));
    if (drive) rest.remove_prefix(2);
    return rest.find(':') != std::string_view::npos;
}

bool is_descriptor_path(std::string_view resolved, PathStyle style) {
    if (style != PathStyle::posix) return false;
    // Takes the next part of the path when it is `part`, or any one part when empty.
    auto take = [&](std::string_view part) {
        // A refusal leaves `resolved` as it was, so another part may be tried at the same place.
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
    // `/proc/7/task/9/fd/3` loses `task` and `9` here; `/proc/7/fd/3` passes through unchanged.
    if (take("task") && !take("")) return false;
    return take("fd") && last();
}
