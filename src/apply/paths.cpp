/*
 * Works out the temporary and backup names that go with a GRF file, and checks names before they
 * are used. The refusals end through fatal, so a caller goes on only with an accepted path.
 */
#include "apply/paths.h"

#include <strings.h>

#include "os/failure.h"
#include "os/folder.h"

namespace {

constexpr std::string_view kTempName = "mendrite.tmp";

}  // namespace

std::string make_temp_path(std::string_view grf_path, PathStyle style) { return beside(grf_path, kTempName, style); }

std::string backup_path(std::string_view grf_path, PathStyle style) {
    const size_t start = grf_path.size() - base_name(grf_path, style).size();
    // A dot counts only inside the base name: in a.b/data it is at 1 and the name starts at 4, so
    // the result is a.b/data.bak.
    size_t dot = grf_path.rfind('.');
    std::string path(grf_path.substr(0, dot != std::string_view::npos && dot >= start ? dot : grf_path.size()));
    return path += ".bak";
}

bool source_name_matches(std::string_view grf_path, std::string_view source_name, PathStyle style) {
    std::string_view base = base_name(grf_path, style);
    size_t compared = base.rfind('.');
    if (compared == std::string_view::npos) compared = base.size();
    // Equal lengths are required first, so the bounded comparison stays inside both views, which
    // need not be null-ended.
    return compared == source_name.size() && strncasecmp(base.data(), source_name.data(), compared) == 0;
}

std::optional<std::string> grf_of_source_name(const std::string& source_name) {
    if (!is_safe_source_name(as_system_reads(source_name))) return std::nullopt;
    return source_name + ".grf";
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
    // Without a stored name the path stays as given.
    return name.empty() ? path : beside(path, name);
}
