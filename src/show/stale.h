#pragma once

// A folder given again: what an earlier run wrote there and this one does not.

#include <set>
#include <string>
#include <vector>

#include "os/identity.h"

// Whether `name`, relative to the output folder, is of the form of the patch's pages
// and pictures: index.html, index-N.html, and in a section's folder K-NAME the pictures
// NNNNN.png, NNNNN-old.png and NNNNN-changes.png.
bool is_page_name(const std::string& name);
bool is_section_folder_name(const std::string& name);
bool is_picture_name(const std::string& name);

// Removes each file of those forms under `folder` that is not in `own` (names relative
// to the folder) and not one of `inputs`, and section folders left empty by that.
// Anything else stays, and links to folders are not followed.
void remove_stale_outputs(const std::string& folder, const std::set<std::string>& own,
                          const std::vector<FileInfo>& inputs);
