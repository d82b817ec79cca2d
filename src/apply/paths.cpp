#include "apply/paths.h"

#include <strings.h>

#include <array>

#include "os/failure.h"
#include "os/folder.h"

namespace {

constexpr std::string_view kTempName = "mendrite.tmp";

// Windows opens these names as devices, whatever extension follows them.
bool is_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    auto is = [&](std::string_view device) {
        return stem.size() == device.size() && strncasecmp(stem.data(), device.data(), stem.size()) == 0;
    };
    for (std::string_view device : {"con", "nul", "prn", "aux", "conin$", "conout$"})
        if (is(device)) return true;
    if (stem.size() < 4 || (strncasecmp(stem.data(), "com", 3) != 0 && strncasecmp(stem.data(), "lpt", 3) != 0))
        return false;
    std::string_view number = stem.substr(3);
    // The digits 1 to 9, and the superscripts one, two and three, which Windows counts too.
    static constexpr std::array<std::string_view, 12> kPorts{"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                             "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (std::string_view port : kPorts)
        if (number == port) return true;
    return false;
}

}  // namespace

std::string make_temp_path(std::string_view grf_path, PathStyle style) { return beside(grf_path, kTempName, style); }

std::string backup_path(std::string_view grf_path, PathStyle style) {
    const size_t start = grf_path.size() - base_name(grf_path, style).size();
    size_t dot = grf_path.rfind('.');
    std::string path(grf_path.substr(0, dot != std::string_view::npos && dot >= start ? dot : grf_path.size()));
    return path += ".bak";
}

bool source_name_matches(std::string_view grf_path, std::string_view source_name, PathStyle style) {
    std::string_view base = base_name(grf_path, style);
    size_t compared = base.rfind('.');
    if (compared == std::string_view::npos) compared = base.size();
    return compared == source_name.size() && strncasecmp(base.data(), source_name.data(), compared) == 0;
}

bool is_safe_source_name(std::string_view source_name, PathStyle style) {
    if (source_name.find_first_of("/\\:") != std::string_view::npos) return false;
    return style != PathStyle::windows || !is_device_name(source_name);
}

std::optional<std::string> grf_of_source_name(const std::string& source_name) {
    if (!is_safe_source_name(as_system_reads(source_name))) return std::nullopt;
    return source_name + ".grf";
}

bool names_device(std::string_view path, PathStyle style) {
    return style == PathStyle::windows && is_device_name(base_name(path, style));
}

bool names_stream(std::string_view path, PathStyle style) {
    if (style != PathStyle::windows) return false;
    std::string_view rest = path;
    auto is_separator = [](char c) { return c == '\\' || c == '/'; };
    if (rest.size() >= 4 && is_separator(rest[0]) && is_separator(rest[1]) && (rest[2] == '?' || rest[2] == '.') &&
        is_separator(rest[3]))
        rest.remove_prefix(4);
    const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                       ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'));
    if (drive) rest.remove_prefix(2);
    return rest.find(':') != std::string_view::npos;
}

void refuse_device(const std::string& path) {
    if (names_device(path)) fatal("%s is a device, not a file\n", path.c_str());
}

void refuse_device_or_stream(const std::string& output) {
    refuse_device(output);
    if (names_stream(output) || names_descriptor(output))
        fatal("Refusing to replace %s: it is not a regular file\n", output.c_str());
}

std::string kept_path(const std::string& path) {
    const std::string name = stored_name(path);
    return name.empty() ? path : beside(path, name);
}
