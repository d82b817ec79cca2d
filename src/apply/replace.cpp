#include "apply/replace.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "apply/paths.h"
#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "os/new_file.h"
#include "os/path.h"
#include "os/terminal.h"

namespace {

// Makes the renames in the GRF file's directory survive a crash.
void sync_renames(const std::string& grf_path) {
    const std::string dir = directory_of(grf_path);
    if (!sync_directory(dir)) fatal("Error while writing %s: %s\n", dir.c_str(), error_text(errno).c_str());
}

// The backup's path, from the GRF file's name as the file system keeps it: a short name
// or trailing dots typed would give the backup a name of its own.
std::string backup_of(const std::string& grf_path) { return backup_path(kept_path(grf_path)); }

// What stands at the backup path may not be taken for a backup: the patch would be
// deleted with the old file, the GRF file itself would be replaced with its only copy.
void check_backup_entry(const std::string& grf_path, const GrfFile& grf, EntryState state, const FileInfo& info) {
    const std::string kept = kept_path(grf_path);
    const std::string backup = backup_path(kept);
    const bool present = state == EntryState::present;
    if (present && same_file(info, grf.patch_info))
        fatal("Refusing to patch %s: the patch file is at its backup path\n", grf.shown.c_str());
    // A second name of the GRF file under another name is a backup like any other (a run
    // stopped between its link and its rename left it); the GRF path's own entry is not,
    // and names that differ only in case may be that entry.
    const bool same_name = strcasecmp(std::string(base_name(backup)).c_str(), std::string(base_name(kept)).c_str()) == 0;
    if (backup == kept || (present && same_file(info, grf.info) && same_name))
        fatal("Refusing to patch %s: it is its own backup file\n", grf.shown.c_str());
    if (present && !info.regular)
        fatal("Can't keep a backup at %s: not a regular file\n", shown_path(backup, grf.from_patch).c_str());
}

// Another program may have put a new file at the GRF path, or rewritten the old one in
// place, while this one was written: what was merged is no longer what is there.
void check_unchanged(const std::string& grf_path, const GrfFile& grf) {
    FileInfo now;
    if (grf.info.identity_known && (probe_target(grf_path, &now) != EntryState::present || !same_file(now, grf.info)))
        fatal("%s was replaced while it was being patched\n", grf.shown.c_str());
    if (!file_info(grf.file->get(), now) || !same_stamps(now, grf.info))
        fatal("%s was changed while it was being patched\n", grf.shown.c_str());
}

// The backup this run made, taken back when the new file cannot be put in place, so
// that the folder is as before the run: a backup link left behind would make the GRF
// file its own backup for every later run.
struct MadeBackup {
    bool made = false;
    FileInfo file;  // what the backup path names: the old file, or its copy
};

void undo_backup(const MadeBackup& made, const std::string& grf_path) {
    if (!made.made) return;
    const int error = errno;
    remove_if_names(backup_of(grf_path), made.file);
    sync_directory(directory_of(grf_path));
    errno = error;
}

// Only this run's own temporary file may take the GRF path.
void check_temp_still_ours(const LockedFile& temp, const std::string& shown_temp, const MadeBackup& made,
                           const std::string& grf_path) {
    if (still_names(temp.path, temp.lock.get())) return;
    undo_backup(made, grf_path);
    fatal("%s was replaced while it was being written\n", shown_temp.c_str());
}

// The old file opened afresh for its backup copy, where it still is the file merged: on
// some FUSE file systems (fusefat) a descriptor that has read a file to its end reads
// zeros once another descriptor of that file was opened and closed, and every look at
// the file since the merge (on Windows, each probe of its path and the link tried) opens
// and closes one.
FileHandle open_copy_source(const std::string& grf_path, const GrfFile& grf) {
    FileHandle source = open_to_inspect(grf_path);
    FileInfo info;
    if (source && file_info(source.get(), info) && same_file(info, grf.info) && same_stamps(info, grf.info))
        return source;
    return FileHandle();
}

}  // namespace

void check_backup_place(const std::string& grf_path, const GrfFile& grf) {
    FileInfo info;
    const EntryState state = probe_entry(backup_of(grf_path), &info);
    check_backup_entry(grf_path, grf, state, info);
}

void replace_grf(LockedFile& temp, const std::string& grf_path, const GrfFile& grf, bool assume_yes) {
    const std::string backup = backup_of(grf_path);
    const std::string shown_backup = shown_path(backup, grf.from_patch);
    const std::string shown_temp = shown_path(temp.path, grf.from_patch);
    std::fputs("\nDone\n", stdout);

    // The directory entry decides: a backup that exists but cannot be read is still kept.
    FileInfo backup_info;
    const EntryState probe = probe_entry(backup, &backup_info);
    if (probe == EntryState::unknown) fatal("Can't check %s: %s\n", shown_backup.c_str(), error_text(errno).c_str());
    check_backup_entry(grf_path, grf, probe, backup_info);
    check_unchanged(grf_path, grf);
    check_temp_still_ours(temp, shown_temp, MadeBackup{}, grf_path);
    // A file that another program holds so could be linked but never replaced, and the
    // link then never removed: learn it before a backup is made.
    if (!can_replace(grf_path)) fatal("Can't replace %s: %s\n", grf.shown.c_str(), error_text(errno).c_str());

    // A backup path that names the old file already holds its bytes: it is kept as any
    // existing backup.
    bool delete_old = probe == EntryState::present;
    MadeBackup made;
    if (!delete_old) {
        std::printf("Renaming %s to %s\n", grf.shown.c_str(), shown_backup.c_str());
        // A second name for the old file, so that the GRF path holds a whole file at
        // every moment; where links cannot be made, a copy of it. Neither replaces an
        // entry that appeared at the backup path meanwhile: that is an existing backup.
        if (link_entry(grf_path, backup)) {
            made = {true, grf.info};
            sync_renames(grf_path);
        } else if (errno == EEXIST) {
            delete_old = true;
        } else {
            const FileHandle source = open_copy_source(grf_path, grf);
            switch (copy_into_place(source ? source.get() : grf.file->get(), grf.info.size, grf.info, backup,
                                    made.file)) {
            case CopyOutcome::copied:
                made.made = true;
                sync_renames(grf_path);
                // The copy holds what was merged only if nothing wrote the file meanwhile.
                if (FileInfo now; !file_info(grf.file->get(), now) || !same_stamps(now, grf.info)) {
                    undo_backup(made, grf_path);
                    fatal("%s was changed while it was being patched\n", grf.shown.c_str());
                }
                break;
            case CopyOutcome::exists: delete_old = true; break;
            case CopyOutcome::failed:
                std::printf("Error while renaming: %s\n", error_text(errno).c_str());
                std::fputs("Shall I delete it instead?", stdout);
                if (!ask_yes_no(assume_yes, "Aborted.\n")) throw Failure{};  // "Aborted." said it all
                // The question can wait long.
                check_unchanged(grf_path, grf);
                delete_old = true;
                break;
            }
        }
    }
    check_temp_still_ours(temp, shown_temp, made, grf_path);
    // Windows renames nothing over a file that is open.
    *grf.file = FileHandle();
    // The new file replaces the old one in one step, never after a separate deletion
    // that a failure or a crash would leave with nothing at the GRF path.
    if (delete_old) {
        std::printf("Deleting %s\n", grf.shown.c_str());
        if (!install_locked_file(temp, grf_path)) fatal("Error while deleting: %s\n", error_text(errno).c_str());
        std::printf("Renaming %s to %s\n", shown_temp.c_str(), grf.shown.c_str());
    } else {
        std::printf("Renaming %s to %s\n", shown_temp.c_str(), grf.shown.c_str());
        if (!install_locked_file(temp, grf_path)) {
            undo_backup(made, grf_path);
            fatal("Error while renaming: %s\n", error_text(errno).c_str());
        }
    }
    sync_renames(grf_path);
    std::fputs("All done!\n", stdout);
}
