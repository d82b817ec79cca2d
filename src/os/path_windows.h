#pragma once

// The Windows side of os/path.h, which includes it after PathStyle.

#include <string>
#include <string_view>

constexpr PathStyle kNativePaths = PathStyle::windows;

// Paths are UTF-8 inside the program; the system takes them in UTF-16.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
// A name as the system reads it, in UTF-8: one that is not UTF-8 is read in the ANSI
// code page.
inline std::string as_system_reads(std::string_view name) { return from_wide(to_wide(name)); }
