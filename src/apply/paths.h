#pragma once

// The names a merge works with: the temporary file, the backup, the source name.

#include <optional>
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
bool source_name_matches(std::string_view grf_path, std::string_view source_name, PathStyle style = kNativePaths);

// The GRF file that a section's recorded source name names here: the name and ".grf",
// when the name, as the system reads it, is a safe source name; none otherwise.
std::optional<std::string> grf_of_source_name(const std::string& source_name);

// Ends the run when Windows would open the path as a device rather than a file; before
// anything is opened, since opening a device can wait on it or write to it.
void refuse_device(const std::string& path);
// The same for an output, which must not be a stream of a file, nor a descriptor's name,
// either.
void refuse_device_or_stream(const std::string& output);

// The path with its file name as the file system keeps it, in the folder as given: the
// name by which checks compare it and from which the backup's name is made.
std::string kept_path(const std::string& path);
