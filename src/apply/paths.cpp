#include "apply/paths.h"

#include <strings.h>

namespace {

constexpr std::string_view kTempName = "mendrite.tmp";
// Drive-prefixed temporary paths keep to the length the format's tools have always used.
constexpr size_t kWindowsTempPathMax = 15;

// Index of the first character of the file name.
size_t name_start(std::string_view path, PathStyle style) {
    if (style == PathStyle::posix) {
        size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? 0 : slash + 1;
    }
    size_t backslash = path.rfind('\\');
    if (backslash != std::string_view::npos) return backslash + 1;
    size_t colon = path.find(':');
    return colon == std::string_view::npos ? 0 : colon + 1;
}

}  // namespace

std::string_view base_name(std::string_view path, PathStyle style) { return path.substr(name_start(path, style)); }

std::string make_temp_path(std::string_view grf_path, PathStyle style) {
    if (style == PathStyle::posix) return std::string(grf_path.substr(0, name_start(grf_path, style))) += kTempName;
    size_t colon = grf_path.find(':');
    std::string prefix(colon == std::string_view::npos ? std::string_view{} : grf_path.substr(0, colon + 1));
    // A prefix that leaves no room for the name gets the whole name rather than none.
    if (prefix.size() >= kWindowsTempPathMax) return prefix += kTempName;
    return prefix += kTempName.substr(0, kWindowsTempPathMax - prefix.size());
}

std::string backup_path(std::string_view grf_path, PathStyle style) {
    size_t start = name_start(grf_path, style);
    size_t dot = grf_path.rfind('.');
    std::string path(grf_path.substr(0, dot != std::string_view::npos && dot >= start ? dot : grf_path.size()));
    return path += ".bak";
}

bool check_source_name(std::string_view grf_path, std::string_view source_name, PathStyle style) {
    std::string_view base = base_name(grf_path, style);
    size_t compared = base.rfind('.');
    if (compared == std::string_view::npos) compared = base.size();
    return compared == source_name.size() && strncasecmp(base.data(), source_name.data(), compared) == 0;
}

bool is_safe_source_name(std::string_view source_name) {
    return source_name.find_first_of("/\\:") == std::string_view::npos;
}

std::string directory_of(std::string_view path, PathStyle style) {
    size_t start = name_start(path, style);
    return start == 0 ? std::string(".") : std::string(path.substr(0, start));
}
