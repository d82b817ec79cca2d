/*
 * Gathers and compares what runs leave behind, so that a parallel and a serial tail walk can be
 * held to the same result; the stream operator gives file sizes, not contents, to keep a failure
 * readable.
 */
#include "tail_check.h"

#include <filesystem>

bool operator==(const RunOutcome& a, const RunOutcome& b) {
    return a.status == b.status && a.out == b.out && a.files == b.files;
}

std::ostream& operator<<(std::ostream& os, const RunOutcome& o) {
    os << "status " << o.status << ", output \"" << o.out << "\", files";
    for (const auto& [name, bytes] : o.files) os << " " << name << " (" << bytes.size() << " bytes)";
    return os;
}

std::map<std::string, Bytes> files_in(const std::string& dir, const std::string& except) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // `except` is compared with the bare file name, not the path.
        if (name != except) files[name] = read_file(entry.path().string());
    }
    return files;
}

TailSettings serial_walk() {
    TailSettings settings;
    settings.walkers = 0;
    return settings;
}
