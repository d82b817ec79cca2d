/*
 * Recognises the names a run gives its pages, section folders and pictures, and removes what an
 * earlier run left under them. remove_stale_outputs goes through the output folder and one level
 * below it. A file goes only if its name has the right form, is not in `own` and does not lead to
 * one of the inputs.
 */
#include "show/stale.h"

#include <cerrno>

#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "show/output.h"

namespace {

// Tests the places from `from` up to but not including `to`. An empty range is false, so
// index-.html is no page name.
bool digits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A folder of its own, not a link to one elsewhere.
bool own_folder(const std::string& path) {
    // One probe looks at the entry itself, the other at what it leads to; for a link the two
    // differ, so a linked folder is not entered.
    FileInfo entry;
    FileInfo target;
    return is_directory(path) && probe_entry(path, &entry) == EntryState::present &&
           probe_target(path, &target) == EntryState::present && same_file(entry, target);
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (!folder_names(folder, names)) fatal("Can't read %s: %s\n", folder.c_str(), error_text(errno).c_str());
    return names;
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
    // In index-12.html, 13 characters long, the range tested is 6 to 8, the two digits.
    return name.rfind("index-", 0) == 0 && ends_with(name, ".html") && digits(name, 6, name.size() - 5);
}

bool is_section_folder_name(const std::string& name) {
    const size_t dash = name.find('-');
    return dash != std::string::npos && digits(name, 0, dash);
}

bool is_picture_name(const std::string& name) {
    if (!ends_with(name, ".png")) return false;
    // 00042-old.png has 13 characters, so `end` goes from 9 to 5 and only the number is left. Five
    // digits are the least because picture_name pads to five.
    size_t end = name.size() - 4;
    if (ends_with(name.substr(0, end), "-old")) end -= 4;
    else if (ends_with(name.substr(0, end), "-changes")) end -= 8;
    return end >= 5 && digits(name, 0, end);
}

void remove_stale_outputs(const std::string& folder, const std::set<std::string>& own,
                          const std::vector<FileInfo>& inputs) {
    for (const std::string& name : names_in(folder)) {
        const std::string path = inside(folder, name);
        const bool directory = own_folder(path);
        if (!directory) {
            if (is_page_name(name) && !own.count(name)) remove_output(path, inputs);
            continue;
        }
        if (!is_section_folder_name(name)) continue;
        // Becomes true at the first name that is not a stale picture. A folder that was already
        // empty leaves it false.
        bool kept = false;
        for (const std::string& picture : names_in(path)) {
            const std::string at = inside(path, picture);
            const bool stale = is_picture_name(picture) && !own.count(name + "/" + picture) && !own_folder(at);
            if (stale) remove_output(at, inputs);
            kept = kept || !stale;
        }
        // A folder of this run, or one that holds anything else, stays.
        if (!kept && !own.count(name)) remove_directory(path);
    }
}
