#pragma once

// The POSIX side of os/path.h, which includes it after PathStyle.

#include <string>
#include <string_view>

constexpr PathStyle kNativePaths = PathStyle::posix;

inline std::string as_system_reads(std::string_view name) { return std::string(name); }
