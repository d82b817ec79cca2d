#pragma once

#include <string>
#include <string_view>

// Which separators a path uses. Windows paths may begin with a drive prefix ending in
// a colon, or with \\?\ or \\.\, and take backslashes and slashes alike between
// directories; POSIX paths have only slashes.
enum class PathStyle { posix, windows };

#ifdef _WIN32
constexpr PathStyle kNativePaths = PathStyle::windows;
#else
constexpr PathStyle kNativePaths = PathStyle::posix;
#endif

// The part of the path after its directories (and, on Windows, its drive prefix).
std::string_view base_name(std::string_view path, PathStyle style = kNativePaths);

// The path of a file named `name` in the folder of `path`.
std::string beside(std::string_view path, std::string_view name, PathStyle style = kNativePaths);

// Where the merge writes before the new file takes the GRF file's place: beside the GRF
// file, so that the final rename stays on one volume.
std::string make_temp_path(std::string_view grf_path, PathStyle style = kNativePaths);

// The GRF path with its file name's extension replaced by ".bak" (appended when it has none).
std::string backup_path(std::string_view grf_path, PathStyle style = kNativePaths);

// Whether the GRF file's base name, without its extension, is the recorded source name,
// ignoring ASCII case.
bool check_source_name(std::string_view grf_path, std::string_view source_name, PathStyle style = kNativePaths);

// A source name that can name a file in the current directory and nowhere else (on
// Windows, not a device either).
bool is_safe_source_name(std::string_view source_name, PathStyle style = kNativePaths);

// The directory that holds the path's file, for syncing its entries.
std::string directory_of(std::string_view path, PathStyle style = kNativePaths);
