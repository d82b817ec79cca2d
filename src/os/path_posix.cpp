#include "os/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {
// The folder with every link in it resolved, as the system finds it; empty where it
// cannot be found.
std::string resolved_folder(const std::string& folder) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}
}  // namespace

// Follows the links as the system would, each one's folder resolved first, so that a
// link to /dev/stdin, a folder that is a link to /proc/self/fd and the like are seen
// through; a file in a folder that a descriptor names is that folder's own entry.
bool names_descriptor(const std::string& path) {
    std::string at = path;
    for (int links = 0; links <= 40; ++links) {  // past Linux's own limit, ELOOP
        const std::string_view name = base_name(at);
        if (name.empty() || name == "." || name == "..") return false;  // a folder
        std::string entry = resolved_folder(directory_of(at));
        if (entry.empty()) return false;
        if (entry.back() != '/') entry += '/';
        const size_t folder_size = entry.size();
        entry += name;
        if (is_descriptor_path(entry)) return true;
        struct stat st;
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(entry.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
        at.assign(target, static_cast<size_t>(n));
        if (at.front() != '/') at = entry.substr(0, folder_size) + at;
    }
    return false;
}
