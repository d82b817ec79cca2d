#pragma once

// Paths as strings: where the file name begins and which folder holds it.

#include <string>
#include <string_view>

// Which separators a path uses. Windows paths may begin with a drive prefix ending in
// a colon, or with \\?\ or \\.\, and take backslashes and slashes alike between
// directories; POSIX paths have only slashes.
enum class PathStyle { posix, windows };

// This platform's side: `kNativePaths`, and `as_system_reads`, a name as the system
// reads it (on Windows, one that is not UTF-8 is read in the ANSI code page).
#include "os/path_native.h"

// The length of a leading "\\?\" or "\\.\" (either separator), which says how Windows is to
// read the rest of the path: it belongs to the folder, and the rest follows the usual
// rules. 0 when there is none, and always on POSIX.
size_t device_prefix_length(std::string_view path, PathStyle style = kNativePaths);

// The part of the path after its directories (and, on Windows, its drive prefix).
std::string_view base_name(std::string_view path, PathStyle style = kNativePaths);

// The path of a file named `name` in the folder of `path`.
std::string beside(std::string_view path, std::string_view name, PathStyle style = kNativePaths);

// The directory that holds the path's file, for syncing its entries.
std::string directory_of(std::string_view path, PathStyle style = kNativePaths);

// A source name that can name a file in the current directory and nowhere else (on
// Windows, not a device either).
bool is_safe_source_name(std::string_view source_name, PathStyle style = kNativePaths);

// Whether Windows opens the path as a device (its file name is `nul`, `com1.grf` and the
// like, in any folder); never on POSIX.
bool names_device(std::string_view path, PathStyle style = kNativePaths);
// Whether the path names a stream of a file rather than the file (a colon after any
// drive prefix, as in `tiles.grf:extra` or `tiles.grf::$DATA`); never on POSIX.
bool names_stream(std::string_view path, PathStyle style = kNativePaths);

// Whether a path, absolute and with the links of its folders resolved, is one through
// which a process reaches a descriptor it holds (/proc/PID/fd/N, /proc/PID/task/TID/fd/N,
// /dev/fd/N, /dev/stdin, /dev/stdout, /dev/stderr) rather than a file's entry in a
// folder; never on Windows.
bool is_descriptor_path(std::string_view resolved, PathStyle style = kNativePaths);

// Whether the path, or a link on the way from it to its file, names the file so: that
// file has no entry there to be replaced, and what would be replaced is the link.
bool names_descriptor(const std::string& path);
