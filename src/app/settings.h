#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The run-wide settings and cursors; there is one, `settings`, for the whole run.
struct RunSettings {
    bool list_only = false;
    bool assume_yes = false;
    bool self_contained = false;
    std::optional<std::string> patch_path;
    int64_t section_offset = 0;
    int next_arg = 0;
};

extern RunSettings settings;
