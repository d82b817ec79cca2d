#pragma once

// Entries of a folder: removing, linking and renaming them, and making that durable.
// Failures set errno.

#include <string>
#include <vector>

bool remove_entry(const std::string& path);
// Gives the old file a second name; false where the file system has no such links.
bool link_entry(const std::string& from, const std::string& to);
// Moves a file to a path where nothing stands; EEXIST when something does, never
// replacing it.
bool rename_entry(const std::string& from, const std::string& to);
// Renames, replacing whatever stands at `to` in one step.
bool replace_entry(const std::string& from, const std::string& to);
// The name the file system keeps for the entry at `path`: on Windows its long name,
// as stored, without the trailing dots and spaces that Windows drops. Empty where the
// system keeps names as they are given.
std::string stored_name(const std::string& path);
// Whether the file at `path` can be replaced now; false with errno set where another
// program holds it open so that it cannot be removed (POSIX has no such hold).
bool can_replace(const std::string& path);

// Makes a folder; false with errno set, EEXIST where any entry stands there already.
bool make_directory(const std::string& path);
// Removes a folder, only while it is empty; false with errno set.
bool remove_directory(const std::string& path);
// Whether a folder stands at the path, following links.
bool is_directory(const std::string& path);
// The names of a folder's entries, "." and ".." left out; false with errno set.
bool folder_names(const std::string& path, std::vector<std::string>& names);

// Makes renames in a directory durable; true where the platform has no such step.
bool sync_directory(const std::string& dir);

// The permission bits a new file does not get here (the umask).
unsigned creation_mask();

// The path of a file named `name` in the folder for temporary files: $TMPDIR, else
// /tmp; on Windows the user's temporary folder.
std::string temporary_path(const std::string& name);
