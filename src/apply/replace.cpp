#include "apply/replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "apply/paths.h"
#include "os/error.h"
#include "os/folder.h"

namespace {

// Makes the renames in the GRF file's directory survive a crash.
void sync_renames(const std::string& grf_path) {
    const std::string dir = directory_of(grf_path);
    if (!sync_directory(dir)) fatal("Error while writing %s: %s\n", dir.c_str(), error_text(errno).c_str());
}

[[noreturn]] void refuse_backup_place(const std::string& backup, bool from_patch) {
    fatal("Can't keep a backup at %s: not a regular file\n", shown_path(backup, from_patch).c_str());
}

// Another program may have put a new file at the GRF path while this one was written.
void check_unchanged(const std::string& grf_path, const FileInfo& grf_info, bool from_patch) {
    FileInfo now;
    if (grf_info.identity_known && (probe_target(grf_path, &now) != EntryState::present || !same_file(now, grf_info)))
        fatal("%s was replaced while it was being patched\n", shown_path(grf_path, from_patch).c_str());
}

}  // namespace

void check_backup_place(const std::string& grf_path, const FileInfo& grf_info, bool from_patch) {
    const std::string kept = kept_path(grf_path);
    const std::string backup = backup_path(kept);
    FileInfo info;
    const bool present = probe_entry(backup, &info) == EntryState::present;
    if (backup == kept || (present && same_file(info, grf_info)))
        fatal("Refusing to patch %s: it is its own backup file\n", shown_path(grf_path, from_patch).c_str());
    if (present && !info.regular) refuse_backup_place(backup, from_patch);
}

void replace_grf(LockedFile& temp, const std::string& grf_path, const FileInfo& grf_info, bool from_patch) {
    const std::string backup = backup_path(kept_path(grf_path));
    const std::string shown_grf = shown_path(grf_path, from_patch);
    const std::string shown_backup = shown_path(backup, from_patch);
    const std::string shown_temp = shown_path(temp.path, from_patch);
    std::fputs("\nDone\n", stdout);

    // The directory entry decides: a backup that exists but cannot be read is still kept.
    FileInfo backup_info;
    const EntryState probe = probe_entry(backup, &backup_info);
    if (probe == EntryState::unknown) fatal("Can't check %s: %s\n", shown_backup.c_str(), error_text(errno).c_str());
    if (probe == EntryState::present && !backup_info.regular) refuse_backup_place(backup, from_patch);
    check_unchanged(grf_path, grf_info, from_patch);
    // A file that another program holds so could be linked but never replaced, and the
    // link then never removed: learn it before a backup is made.
    if (!can_replace(grf_path)) fatal("Can't replace %s: %s\n", shown_grf.c_str(), error_text(errno).c_str());

    bool delete_old = probe == EntryState::present;
    if (!delete_old) {
        std::printf("Renaming %s to %s\n", shown_grf.c_str(), shown_backup.c_str());
        // A second name for the old file, so that the GRF path holds a whole file at
        // every moment; where links cannot be made, the old file moves.
        if (link_entry(grf_path, backup) || rename_entry(grf_path, backup)) {
            sync_renames(grf_path);
        } else {
            std::printf("Error while renaming: %s\n", error_text(errno).c_str());
            std::fputs("Shall I delete it instead?", stdout);
            if (!ask_yes_no("Aborted.\n")) fatal("%s", "");
            check_unchanged(grf_path, grf_info, from_patch);
            delete_old = true;
        }
    }
    // The new file replaces the old one in one step, never after a separate deletion
    // that a failure or a crash would leave with nothing at the GRF path.
    if (delete_old) {
        std::printf("Deleting %s\n", shown_grf.c_str());
        if (!install_locked_file(temp, grf_path)) fatal("Error while deleting: %s\n", error_text(errno).c_str());
        std::printf("Renaming %s to %s\n", shown_temp.c_str(), shown_grf.c_str());
    } else {
        std::printf("Renaming %s to %s\n", shown_temp.c_str(), shown_grf.c_str());
        if (!install_locked_file(temp, grf_path)) fatal("Error while renaming: %s\n", error_text(errno).c_str());
    }
    sync_renames(grf_path);
    std::fputs("All done!\n", stdout);
}
