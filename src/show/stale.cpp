#include "show/stale.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "show/output.h"

namespace {

bool digits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::filesystem::path native(const std::string& path) { return std::u8string(path.begin(), path.end()); }

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Removes `path` unless it is one of the inputs; false when it stays.
void remove_output(const std::string& path, const std::vector<FileInfo>& inputs) {
    FileInfo info;
    if (probe_entry(path, &info) != EntryState::present) return;
    for (const FileInfo& input : inputs)
        if (same_file(info, input)) return;
    if (!remove_entry(path)) fatal("Can't remove %s: %s\n", path.c_str(), error_text(errno).c_str());
}

}  // namespace

bool is_page_name(const std::string& name) {
    if (name == "index.html") return true;
    return name.rfind("index-", 0) == 0 && ends_with(name, ".html") && digits(name, 6, name.size() - 5);
}

bool is_section_folder_name(const std::string& name) {
    const size_t dash = name.find('-');
    return dash != std::string::npos && digits(name, 0, dash);
}

bool is_picture_name(const std::string& name) {
    if (!ends_with(name, ".png")) return false;
    size_t end = name.size() - 4;
    if (ends_with(name.substr(0, end), "-old")) end -= 4;
    else if (ends_with(name.substr(0, end), "-changes")) end -= 8;
    return end >= 5 && digits(name, 0, end);
}

void remove_stale_outputs(const std::string& folder, const std::set<std::string>& own,
                          const std::vector<FileInfo>& inputs) {
    std::error_code error;
    std::filesystem::directory_iterator top(native(folder), error);
    if (error) fatal("Can't read %s: %s\n", folder.c_str(), error.message().c_str());
    for (const auto& entry : top) {
        const std::string name = utf8(entry.path().filename());
        const std::string path = inside(folder, name);
        if (entry.is_symlink(error)) {
            if (is_page_name(name) && !own.count(name)) remove_output(path, inputs);
            continue;
        }
        if (entry.is_regular_file(error)) {
            if (is_page_name(name) && !own.count(name)) remove_output(path, inputs);
            continue;
        }
        if (!entry.is_directory(error) || !is_section_folder_name(name)) continue;
        bool kept = false;
        std::filesystem::directory_iterator inner(entry.path(), error);
        if (error) fatal("Can't read %s: %s\n", path.c_str(), error.message().c_str());
        for (const auto& file : inner) {
            const std::string picture = utf8(file.path().filename());
            const bool stale = is_picture_name(picture) && !own.count(name + "/" + picture) &&
                               (file.is_symlink(error) || !file.is_directory(error));
            if (stale) remove_output(inside(path, picture), inputs);
            kept = kept || !stale;
        }
        // A folder of this run, or one that holds anything else, stays.
        if (!kept && !own.count(name)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}
