#include "apply/replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "apply/paths.h"
#include "sprite/files.h"

namespace {

// Makes the renames in the GRF file's directory survive a crash.
void sync_renames(const std::string& grf_path) {
    const std::string dir = directory_of(grf_path);
    if (!sync_directory(dir)) fatal("Error while writing %s: %s\n", dir.c_str(), std::strerror(errno));
}

}  // namespace

void replace_grf(const std::string& grf_path, const std::string& temp_path, bool from_patch) {
    const std::string backup = backup_path(grf_path);
    const std::string shown_grf = shown_path(grf_path, from_patch);
    const std::string shown_backup = shown_path(backup, from_patch);
    std::fputs("\nDone\n", stdout);

    // The directory entry decides: a backup that exists but cannot be read is still kept.
    const EntryState probe = probe_entry(backup);
    if (probe == EntryState::unknown) fatal("Can't check %s: %s\n", shown_backup.c_str(), std::strerror(errno));
    const bool backup_exists = probe == EntryState::present;

    bool delete_old = backup_exists;
    if (!backup_exists) {
        std::printf("Renaming %s to %s\n", shown_grf.c_str(), shown_backup.c_str());
        if (!rename_entry(grf_path, backup)) {
            std::printf("Error while renaming: %s\n", std::strerror(errno));
            std::fputs("Shall I delete it instead?", stdout);
            if (!ask_yes_no("Aborted.\n")) fatal("%s", "");
            delete_old = true;
        } else {
            sync_renames(grf_path);
        }
    }
    // Where the system can, the rename itself removes the old file, in one step, so a
    // crash never finds the GRF path empty. Only when that fails is the old file deleted
    // first, and the deletion's error is the one reported.
    bool replaced = false;
    if (delete_old) {
        std::printf("Deleting %s\n", shown_grf.c_str());
        replaced = replace_entry(temp_path, grf_path);
        if (!replaced && !remove_entry(grf_path))
            fatal("Error while deleting: %s\n", std::strerror(errno));
    }
    const std::string shown_temp = shown_path(temp_path, from_patch);
    std::printf("Renaming %s to %s\n", shown_temp.c_str(), shown_grf.c_str());
    if (!replaced && !rename_entry(temp_path, grf_path))
        fatal("Error while renaming: %s\n", std::strerror(errno));
    sync_renames(grf_path);
    std::fputs("All done!\n", stdout);
}
