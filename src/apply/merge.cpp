#include "apply/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "apply/paths.h"
#include "apply/replace.h"
#include "apply/tail.h"
#include "os/error.h"
#include "os/failure.h"
#include "os/handle.h"
#include "os/locked_file.h"
#include "os/terminal.h"
#include "patch/spt.h"
#include "sprite/progress.h"
#include "sprite/record_format.h"
#include "sprite/walker.h"

namespace {

// The GRF file a section is merged into.
struct Target {
    std::string path;
    bool from_patch = false;  // the path was built from the section's source name
    std::string shown;
    FileHandle file;
    FileInfo info;
    FileInfo patch_info;  // of the patch it is patched from

    GrfFile grf_file() { return GrfFile{&file, info, patch_info, shown, from_patch}; }
};

// The temporary file the merge writes, and where it stands.
struct Temp {
    std::string shown;
    LockedFile file;
    bool reserved = false;  // room was set aside for it
};

// A failed merge still hands the temporary file everything copied so far, as a
// buffered stream flushed at exit would, and gives back the room set aside past it.
// Returns what a second failure on the way has to say.
std::string flush_failed_merge(InStream& patch, InStream& grf, OutStream& temp, const Temp& file) {
    try {
        in_tee_flush(patch);
        in_tee_flush(grf);
        out_try_flush(temp);
    } catch (const Failure& second) {
        return second.message;
    }
    if (file.reserved) give_back_room(file.file.lock.get());
    return {};
}

void skip_section(InStream& patch, const SectionHeader& header) {
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        read_sprite_number(patch);
        skip_sprite(patch);
    }
}

// Which GRF file the section goes to: the one given, once the user agrees to a name
// other than the source name, else the source name's file here. False: declined.
bool find_target(const SectionHeader& header, const std::optional<std::string>& grf_arg, bool assume_yes,
                 Target& target) {
    target.from_patch = !grf_arg;
    if (grf_arg) {
        target.path = *grf_arg;
        // Windows would open the device, or write into a stream of the file; a descriptor's
        // name would be replaced, its file not.
        refuse_device(target.path);
        if (names_stream(target.path) || names_descriptor(target.path))
            fatal("Can't patch %s: not a regular file\n", target.path.c_str());
        if (!source_name_matches(kept_path(target.path), header.source_name)) {
            std::printf("Warning, this SPT file was generated from %s.GRF.\n", printable_name(header.source_name).c_str());
            std::printf("Are you sure you want to apply it to %s?", target.path.c_str());
            if (!ask_yes_no(assume_yes, "Skipping file\n")) return false;
        }
    } else {
        const std::optional<std::string> path = grf_of_source_name(header.source_name);
        if (!path) fatal("Unsafe file name in SPT file: %s\n", printable_name(header.source_name).c_str());
        target.path = *path;
    }
    target.shown = shown_path(target.path, target.from_patch);
    return true;
}

// Opened without waiting, so that a FIFO or a device is refused rather than read. The
// patch (or the running executable) can be neither the GRF file nor its backup.
void open_target(Target& target, const InStream& patch) {
    target.file = open_to_inspect(target.path);
    if (!target.file) fatal("Can't open %s: %s\n", target.shown.c_str(), error_text(errno).c_str());
    if (!file_info(target.file.get(), target.info))
        fatal("Can't open %s: %s\n", target.shown.c_str(), error_text(errno).c_str());
    if (!target.info.regular) fatal("Can't patch %s: not a regular file\n", target.shown.c_str());
    if (!file_info(patch.fd, target.patch_info)) target.patch_info = FileInfo{};
    if (same_file(target.info, target.patch_info))
        fatal("Refusing to patch %s: it is the patch file\n", target.shown.c_str());
    check_backup_place(target.path, target.grf_file());
}

// Creates the temporary file afresh: whatever stood at its path, a leftover or a link,
// is removed rather than written through, unless it is one of the run's own inputs or
// another run is writing it.
void create_temp_file(Temp& temp, const Target& target) {
    const FileInfo& patch_info = target.patch_info;
    const std::string temp_path = make_temp_path(target.path);
    temp.shown = shown_path(temp_path, target.from_patch);
    FileInfo temp_info;
    const bool temp_exists = probe_entry(temp_path, &temp_info) != EntryState::absent;
    if (temp_path == target.path || (temp_exists && same_file(temp_info, target.info)))
        fatal("Refusing to patch %s: it is the temporary file\n", target.shown.c_str());
    if (temp_exists && same_file(temp_info, patch_info))
        fatal("Refusing to remove %s: it is the patch file\n", temp.shown.c_str());
    switch (create_locked_file(temp.file, temp_path)) {
    case CreateOutcome::busy: fatal("Another run is writing %s\n", temp.shown.c_str());
    case CreateOutcome::failed: fatal("Can't open %s: %s\n", temp.shown.c_str(), error_text(errno).c_str());
    case CreateOutcome::unlocked: fatal("Can't lock %s: %s\n", temp.shown.c_str(), error_text(errno).c_str());
    case CreateOutcome::leftover:
        fatal("%s exists, and this file system cannot tell whether another run is writing it; if none is, remove it\n",
              temp.shown.c_str());
    case CreateOutcome::created: break;
    }
    std::printf("Writing temporary file %s\n", temp.shown.c_str());
    // About the new file's size; only a hint.
    temp.reserved = reserve_space(temp.file.data.get(), target.info.size);
}

// The old sprites up to each replaced one, then the replacement in its place.
void merge_head(InStream& patch, const SectionHeader& header, InStream& grf, OutStream& temp, const Target& target,
                ProgressLine& progress) {
    long previous = -1;
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        unsigned number = read_sprite_number(patch);
        if (static_cast<long>(number) <= previous)
            fatal("Sprite numbers out of order in SPT file: %d after %d\n", static_cast<int>(number),
                  static_cast<int>(previous));
        previous = number;
        // The old sprites up to the replaced one pass to the temporary file as whole spans.
        in_tee(grf, &temp);
        for (++progress.sprites; progress.sprites <= number; ++progress.sprites) {
            if (!copy_sprite(grf, &temp)) fatal("%s has no sprite %d.\n", target.shown.c_str(), number);
            show_progress(progress, in_position(grf));
        }
        in_untee(grf);
        if (!skip_sprite(grf)) fatal("%s has no sprite %d.\n", target.shown.c_str(), number);
        // A terminator here would end the new stream early and cut off every later sprite.
        if (!copy_sprite(patch, &temp))
            fatal("\nBad sprite size %d at GRF file pos %lld\n", 0, static_cast<long long>(in_position(patch)));
        show_progress(progress, in_position(grf));
    }
}

// Everything the new file holds reaches stable storage before it can replace the old one.
void finish_temp_file(OutStream& out, Temp& temp, const Target& target) {
    out_put(out, kGrfTrailer, sizeof kGrfTrailer);
    // A sync along the way that failed is this sync failing: the system reports it once.
    if (out.writeback.sync_error) errno = out.writeback.sync_error;
    if (out.writeback.sync_error || !out_try_flush(out) || (temp.reserved && !truncate_and_seek(out.fd, out.written)) ||
        !finish_locked_file(temp.file, target.info, target.file.get()))
        fatal("Error while writing %s: %s\n", temp.shown.c_str(), error_text(errno).c_str());
}

}  // namespace

void apply_section(InStream& patch, const std::optional<std::string>& grf_path, TransferBuffers& buffers,
                   bool assume_yes) {
    merge_section(patch, read_section_header(patch), grf_path, buffers, assume_yes);
}

void merge_section(InStream& patch, const SectionHeader& header, const std::optional<std::string>& grf_arg,
                   TransferBuffers& buffers, bool assume_yes) {
    Target target;
    if (!find_target(header, grf_arg, assume_yes, target)) {
        skip_section(patch, header);
        return;
    }
    open_target(target, patch);
    Temp temp;
    create_temp_file(temp, target);

    InStream grf_in;
    OutStream temp_out;
    in_attach(grf_in, target.file.get(), buffers.grf.get(), kStreamBufferSize);
    out_attach(temp_out, temp.file.data.get(), buffers.temp.get(), kStreamBufferSize);
    noting_failure(
        [&] {
            ProgressLine progress;
            progress.grf_size = target.info.size;
            merge_head(patch, header, grf_in, temp_out, target, progress);
            copy_tail(grf_in, temp_out, progress, target.shown);
            show_progress(progress, progress.grf_size);
            finish_temp_file(temp_out, temp, target);
        },
        [&] { return flush_failed_merge(patch, grf_in, temp_out, temp); });
    // Held open: a backup that has to be a copy is copied from what was merged.
    replace_grf(temp.file, target.path, target.grf_file(), assume_yes);
}
