#include "apply/paths.h"

#include <strings.h>

#include "os/folder.h"

namespace {

constexpr std::string_view kTempName = "mendrite.tmp";

}  // namespace

std::string make_temp_path(std::string_view grf_path, PathStyle style) { return beside(grf_path, kTempName, style); }

std::string backup_path(std::string_view grf_path, PathStyle style) {
    const size_t start = grf_path.size() - base_name(grf_path, style).size();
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

std::string kept_path(const std::string& path) {
    const std::string name = stored_name(path);
    return name.empty() ? path : beside(path, name);
}
