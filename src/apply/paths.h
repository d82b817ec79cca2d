#pragma once

// The names a merge works with: the temporary file, the backup, the source name.

#include <string>
#include <string_view>

#include "os/path.h"

// Where the merge writes before the new file takes the GRF file's place: beside the GRF
// file, so that the final rename stays on one volume.
std::string make_temp_path(std::string_view grf_path, PathStyle style = kNativePaths);

// The GRF path with its file name's extension replaced by ".bak" (appended when it has none).
std::string backup_path(std::string_view grf_path, PathStyle style = kNativePaths);

// Whether the GRF file's base name, without its extension, is the recorded source name,
// ignoring ASCII case.
bool check_source_name(std::string_view grf_path, std::string_view source_name, PathStyle style = kNativePaths);

// The path with its file name as the file system keeps it, in the folder as given: the
// name by which checks compare it and from which the backup's name is made.
std::string kept_path(const std::string& path);
