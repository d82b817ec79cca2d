#include "apply/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "apply/paths.h"
#include "apply/replace.h"
#include "apply/tail.h"
#include "sprite/files.h"
#include "sprite/walker.h"

namespace {

// The streams of the merge under way, so that a fatal end still hands the temporary
// file everything copied so far, as a buffered stream flushed at exit would.
struct ActiveMerge {
    InStream* patch;
    InStream* grf;
    OutStream* temp;
};
ActiveMerge* active = nullptr;

void flush_active_merge() {
    if (!active) return;
    ActiveMerge* merge = active;
    active = nullptr;
    in_tee_flush(*merge->patch);
    in_tee_flush(*merge->grf);
    out_try_flush(*merge->temp);
}

void skip_section(InStream& patch, const SectionHeader& header) {
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        read_sprite_number(patch);
        skip_sprite(patch);
    }
}

[[noreturn]] void fail_temp_write(const std::string& shown_temp) {
    fatal("Error while writing %s: %s\n", shown_temp.c_str(), std::strerror(errno));
}

// Creates the temporary file afresh: whatever stood at its path, a leftover or a link,
// is removed rather than written through, unless it is one of the run's own inputs or
// another run is writing it.
void create_temp_file(ReplacementFile& temp, const std::string& temp_path, const std::string& shown_temp,
                      const std::string& grf_path, const std::string& shown_grf, const FileInfo& grf_info,
                      const FileInfo& patch_info) {
    FileInfo temp_info;
    const bool temp_exists = probe_entry(temp_path, &temp_info) != EntryState::absent;
    if (temp_path == grf_path || (temp_exists && same_file(temp_info, grf_info)))
        fatal("Refusing to patch %s: it is the temporary file\n", shown_grf.c_str());
    if (temp_exists && same_file(temp_info, patch_info))
        fatal("Refusing to remove %s: it is the patch file\n", shown_temp.c_str());
    switch (create_replacement(temp, temp_path)) {
    case CreateOutcome::busy: fatal("Another run is writing %s\n", shown_temp.c_str());
    case CreateOutcome::failed: fatal("Can't open %s: %s\n", shown_temp.c_str(), std::strerror(errno));
    case CreateOutcome::created: break;
    }
}

// Everything the new file holds reaches stable storage before it can replace the old one.
void finish_temp_file(OutStream& out, ReplacementFile& temp, bool reserved, const FileInfo& grf_info,
                      const std::string& shown_temp) {
    static const unsigned char kTrailer[4] = {0, 0, 0, 0};
    out_put(out, kTrailer, sizeof kTrailer);
    if (!out_try_flush(out) || (reserved && !cut_back(out.fd, out.written)) || !finish_replacement(temp, grf_info))
        fail_temp_write(shown_temp);
}

}  // namespace

void show_progress(int64_t position, int64_t grf_size, int64_t sprite_counter, int& last_shown) {
    int percent = grf_size > 0 ? static_cast<int>(position * 100 / grf_size) : 100;
    if (percent == last_shown) return;
    std::printf("\rSprite%5d  Done:%3d%%  \r", static_cast<int>(sprite_counter), percent);
    flush_output();
    last_shown = percent;
}

void merge_section(InStream& patch, const SectionHeader& header, const std::optional<std::string>& grf_arg,
                   TransferBuffers& buffers) {
    std::string grf_path;
    const bool from_patch = !grf_arg;
    if (grf_arg) {
        grf_path = *grf_arg;
        if (!check_source_name(grf_path, header.source_name)) {
            std::printf("Warning, this SPT file was generated from %s.GRF.\n", printable(header.source_name).c_str());
            std::printf("Are you sure you want to apply it to %s?", grf_path.c_str());
            if (!ask_yes_no("Skipping file\n")) {
                skip_section(patch, header);
                return;
            }
        }
    } else {
        if (!is_safe_source_name(header.source_name))
            fatal("Unsafe file name in SPT file: %s\n", printable(header.source_name).c_str());
        grf_path = header.source_name + ".grf";
    }
    const std::string shown_grf = shown_path(grf_path, from_patch);

    // Opened without waiting, so that a FIFO or a device is refused rather than read.
    FileHandle grf = open_to_inspect(grf_path);
    if (!grf) fatal("Can't open %s: %s\n", shown_grf.c_str(), std::strerror(errno));
    FileInfo grf_info;
    if (!file_info(grf.get(), grf_info)) fatal("Can't open %s: %s\n", shown_grf.c_str(), std::strerror(errno));
    if (!grf_info.regular) fatal("Can't patch %s: not a regular file\n", shown_grf.c_str());
    const int64_t grf_size = grf_info.size;
    check_backup_place(grf_path, grf_info, from_patch);

    FileInfo patch_info;
    if (!file_info(patch.fd, patch_info)) patch_info = FileInfo{};
    const std::string temp_path = make_temp_path(grf_path);
    const std::string shown_temp = shown_path(temp_path, from_patch);
    ReplacementFile temp;
    create_temp_file(temp, temp_path, shown_temp, grf_path, shown_grf, grf_info, patch_info);
    std::printf("Writing temporary file %s\n", shown_temp.c_str());
    // About the new file's size; only a hint.
    const bool reserved = reserve_space(temp.data.get(), grf_size);

    InStream grf_in;
    OutStream temp_out;
    in_attach(grf_in, grf.get(), buffers.grf.get(), kStreamBufferSize);
    out_attach(temp_out, temp.data.get(), buffers.temp.get(), kStreamBufferSize);
    ActiveMerge merge{&patch, &grf_in, &temp_out};
    active = &merge;
    set_fatal_flush(flush_active_merge);

    int64_t counter = 0;
    int last_shown = -1;
    long previous = -1;
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        unsigned number = read_sprite_number(patch);
        if (static_cast<long>(number) <= previous)
            fatal("Sprite numbers out of order in SPT file: %d after %d\n", static_cast<int>(number),
                  static_cast<int>(previous));
        previous = number;
        // The old sprites up to the replaced one pass to the temporary file as whole spans.
        in_tee(grf_in, &temp_out);
        for (++counter; counter <= number; ++counter) {
            if (!copy_sprite(grf_in, &temp_out)) fatal("%s has no sprite %d.\n", shown_grf.c_str(), number);
            show_progress(in_position(grf_in), grf_size, counter, last_shown);
        }
        in_untee(grf_in);
        if (!skip_sprite(grf_in)) fatal("%s has no sprite %d.\n", shown_grf.c_str(), number);
        // A terminator here would end the new stream early and cut off every later sprite.
        if (!copy_sprite(patch, &temp_out))
            fatal("\nBad sprite size %d at GRF file pos %lld\n", 0, static_cast<long long>(in_position(patch)));
        show_progress(in_position(grf_in), grf_size, counter, last_shown);
    }
    copy_tail(grf_in, temp_out, grf_size, counter, last_shown, shown_grf);
    show_progress(grf_size, grf_size, counter, last_shown);

    finish_temp_file(temp_out, temp, reserved, grf_info, shown_temp);
    active = nullptr;
    set_fatal_flush(nullptr);
    grf = FileHandle();
    replace_grf(temp, grf_path, grf_info, from_patch);
}
