/*
 * Walks a patch's sections in two ways: read_whole_patch reads them all and shows nothing, while
 * show_section prints one section's listing and table and, with an output folder, writes its
 * pictures and page rows. Where a section has a GRF file, each entry is paired with the record of
 * the same number there, in one forward pass. That pass relies on the rising sprite numbers that
 * read_whole_patch insists on. Records are looked at where they lie in a stream's buffer, and
 * ShowRun carries what lasts from one section to the next.
 */
#include "show/sections.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "apply/paths.h"
#include "os/error.h"
#include "os/failure.h"
#include "os/handle.h"
#include "os/identity.h"
#include "os/path.h"
#include "os/terminal.h"
#include "patch/spt.h"
#include "show/compare.h"
#include "show/output.h"
#include "show/page.h"
#include "show/png.h"
#include "show/view.h"
#include "sprite/record_format.h"
#include "sprite/walker.h"

namespace {

static_assert(kLongestRecordWindow <= kGrfBufferSize / 2, "a refill must bring in more than it keeps");

// The longest file name that file systems take: 255 bytes, or on Windows 255 UTF-16
// units, which a name of 255 bytes of UTF-8 never exceeds. The bytes count on Windows too,
// where the folder may lie on a share or a drive of another system, or be copied there.
constexpr size_t kLongestName = 255;

// The folder name of a section: its number and source name, as the system reads the
// name, with whatever could lead elsewhere (a separator, a drive colon) or trouble a file
// system made harmless, and cut to fit, a character at a time. Windows drops trailing
// dots and spaces from a name, so they are replaced too.
std::string section_folder(unsigned section, const std::string& source_name) {
    // For section 3 and a name read as "ab/c." the result is "3-ab_c_". The number in front keeps
    // sections with the same source name apart, and is_section_folder_name recognises the folder
    // by it.
    std::string name = std::to_string(section) + "-";
    for (const char c : as_system_reads(source_name)) {
        const auto byte = static_cast<unsigned char>(c);
        // A zero byte already counts as below 0x20, so it does not get as far as strchr, which
        // would match it as the end of its list.
        const bool harmful = byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
        name += harmful ? '_' : c;
    }
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so they go first and then the byte
    // that leads them, which leaves no half character at the end. The ASCII prefix stops the inner
    // loop before the name runs empty.
    while (name.size() > kLongestName) {
        while ((static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        name.pop_back();
    }
    // Done after the cut, which may itself leave a dot or a space at the end. The dash after the
    // number stops the loop at the latest.
    for (size_t i = name.size(); i-- > 0 && (name[i] == '.' || name[i] == ' ');) name[i] = '_';
    return name;
}

// Pads the number to five digits and keeps longer ones whole: 42 with "-old" gives 00042-old.png.
// The buffer has room for ten digits, "-changes", ".png" and the closing zero, 23 bytes.
std::string picture_name(unsigned number, const char* suffix) {
    char name[24];
    std::snprintf(name, sizeof name, "%05u%s.png", number, suffix);
    return name;
}

// Writes the PNG into the section's folder; returns its path from the page.
std::string write_png(const ShowRun& run, PatchPages& pages, const std::vector<unsigned char>& png, bool made,
                      const std::string& folder, unsigned number, const char* suffix) {
    const std::string name = picture_name(number, suffix);
    const std::string path = inside(inside(*run.output_dir, folder), name);
    // The encoder's result is checked here rather than by the callers, so that the message can
    // name the picture that is missing.
    if (!made) fatal("Error while writing %s: the PNG could not be made\n", path.c_str());
    write_picture_file(path, png, run.inputs);
    const std::string relative = folder + "/" + name;
    // Recorded with a slash on every platform, the form in which remove_stale_outputs looks a
    // picture up.
    pages.own.insert(relative);
    return relative;
}

// The sprite's picture; empty when it has none.
std::string write_picture(const ShowRun& run, PatchPages* pages, const SpriteView& view, const std::string& folder,
                          unsigned number, const char* suffix) {
    if (!pages || view.pseudo || !view.reason.empty()) return {};
    std::vector<unsigned char> png;
    const bool made = encode_png(view.picture, run.palette, view.header.x_offset, view.header.y_offset, png);
    return write_png(run, *pages, png, made, folder, number, suffix);
}

// Where both are drawn and differ in more than their storage, the picture of what changed.
std::string write_changes(const ShowRun& run, PatchPages* pages, const SpriteView& replacement, const SpriteView& old,
                          const SpriteChanges& changes, const std::string& folder, unsigned number) {
    if (!pages || changes.none || changes.same_picture || replacement.pseudo || old.pseudo ||
        !replacement.reason.empty() || !old.reason.empty())
        return {};
    const RgbaPicture picture = changes_picture(old.picture, replacement.picture, run.palette);
    std::vector<unsigned char> png;
    const bool made = encode_rgba_png(picture.width, picture.height, picture.pixels, png);
    return write_png(run, *pages, png, made, folder, number, "-changes");
}

// `old` and `changes` are null when the section has no GRF file beside it. The reasons why either
// sprite cannot be drawn are joined by a semicolon and follow the words for the changes after a
// comma.
void print_entry(unsigned number, const SpriteView& replacement, const SpriteView* old, const SpriteChanges* changes) {
    std::string line = std::to_string(number);
    line.resize(std::max<size_t>(line.size(), 6), ' ');
    line += " " + view_columns(replacement);
    if (old) line += " " + view_columns(*old);
    std::string rest = changes ? changes_words(*changes) : "";
    std::string reasons;
    if (!replacement.pseudo && !replacement.reason.empty()) reasons = "cannot be drawn: " + replacement.reason;
    if (old && !old->pseudo && !old->reason.empty())
        reasons += (reasons.empty() ? "" : "; ") + std::string("old cannot be drawn: ") + old->reason;
    if (!reasons.empty()) rest += (rest.empty() ? "" : ", ") + reasons;
    if (!rest.empty()) line += " " + rest;
    std::printf("%s\n", line.c_str());
}

void print_table_header(bool with_old) {
    std::fputs(sprite_table_header().c_str(), stdout);
    if (with_old)
        std::printf(" %-11s %-9s %-11s %7s changes", "old-kind", "old-size", "old-offsets", "old-bytes");
    std::printf("\n");
}

// The GRF file a section is shown beside: its argument, or its recorded name when that
// names a file here; none otherwise.
std::optional<std::string> grf_for_section(ShowRun& run, const SectionHeader& header) {
    // Each call uses up one argument, in the order given, so it must run just once per section.
    // With two arguments and three sections, the third section falls back on its recorded name.
    if (run.next_grf < run.grf_args.size()) return run.grf_args[run.next_grf++];
    const std::optional<std::string> path = grf_of_source_name(header.source_name);
    FileInfo info;
    // Only a recorded name may quietly come to nothing; an argument is returned unprobed, and
    // show_section fails if it cannot be opened.
    if (!path || probe_target(*path, &info) != EntryState::present || !info.regular) return std::nullopt;
    return path;
}

}  // namespace

const unsigned char* walk_record_in_place(InStream& in, size_t& size, bool& more) {
    // The window is filled before the address is taken, because a later refill may put other bytes
    // where `record` points. For the same reason the pointer is good only until the next read from
    // this stream.
    if (in_available(in) < kLongestRecordWindow) in_fill(in, kLongestRecordWindow);
    const unsigned char* record = in.buf + in.pos;
    const int64_t start = in_position(in);
    more = skip_sprite(in);
    size = static_cast<size_t>(in_position(in) - start);
    return record;
}

unsigned read_whole_patch(const std::string& path, int64_t offset) {
    unsigned sections = 0;
    walk_sections(path, offset, [&](InStream& patch, TransferBuffers&) {
        const std::string name = "section " + std::to_string(++sections);
        const auto place = [&] { return name; };
        const SectionHeader header = reading_from(patch, path, place, [&] { return read_section_header(patch); },
                                                  "section header");
        // Starting at -1 lets sprite 0 come first. After that the numbers must rise strictly: 5
        // after 5 is refused, 7 after 5 is not.
        long previous = -1;
        for (unsigned i = 0; i < header.sprite_count; ++i) {
            const unsigned number =
                reading_from(patch, path, place, [&] { return read_sprite_number(patch); }, "sprite number");
            // The GRF file is read once, front to back; and one number twice would be one
            // picture file for two entries.
            if (static_cast<long>(number) <= previous)
                fatal("Sprite numbers out of order in SPT file: %d after %d\n", static_cast<int>(number),
                      static_cast<int>(previous));
            previous = number;
            size_t size = 0;
            bool more = false;
            reading_from(patch, path, place, [&] { walk_record_in_place(patch, size, more); });
            // mendrite's words: it finds the terminator where the record should be.
            if (!more)
                reading_from(patch, path, place, [&] {
                    // Raised inside reading_from so that the message also gets the patch's path
                    // and the section.
                    fatal("\nBad sprite size %d at GRF file pos %lld\n", 0, static_cast<long long>(in_position(patch)));
                });
        }
    });
    return sections;
}

void show_section(ShowRun& run, InStream& patch, unsigned char* grf_buffer, unsigned section, PatchPages* pages) {
    // The listing walks all the section's records first.
    const auto place = [&] { return "section " + std::to_string(section); };
    const SectionHeader header =
        reading_from(patch, run.patch_path, place, [&] { return read_section_header(patch); }, "section header");
    const std::optional<std::string> grf_path = grf_for_section(run, header);
    // The listing moves the stream past the records, and the table has to start again from here.
    const int64_t entries = in_position(patch);
    std::string listing;
    reading_from(patch, run.patch_path, place, [&] {
        section_listing(patch, header, [&](const std::string& text) {
            std::fputs(text.c_str(), stdout);
            listing += text;
        });
    });
    in_seek(patch, entries);

    FileHandle grf;
    InStream grf_in;
    if (grf_path) {
        grf = open_to_inspect(*grf_path);
        FileInfo info;
        if (!grf || !file_info(grf.get(), info)) fatal("Can't open %s: %s\n", grf_path->c_str(), error_text(errno).c_str());
        if (!info.regular) fatal("Can't read %s: not a regular file\n", grf_path->c_str());
        // Entered before any picture of this section is written, since write_picture_file is given
        // this list of files that must not be replaced.
        run.inputs.push_back(info);
        // The sections share one buffer, so no pointer into it may outlast its section.
        in_attach(grf_in, grf.get(), grf_buffer, kGrfBufferSize);
    }
    const std::string folder = section_folder(section, header.source_name);
    const std::string shown_name = printable(as_system_reads(header.source_name));
    const bool other_name = grf_path && !source_name_matches(kept_path(*grf_path), header.source_name);
    if (pages) {
        run.folders->make(inside(*run.output_dir, folder));
        // Listed as this run's own, so that remove_stale_outputs keeps the folder even if no
        // picture ends up in it.
        pages->own.insert(folder);
        PageSection shown;
        shown.number = section;
        shown.source_name = shown_name;
        shown.listing = listing;
        shown.grf = grf_path ? *grf_path : "";
        shown.other_name = other_name;
        shown.sprite_count = header.sprite_count;
        pages_begin_section(*pages, std::move(shown));
    }
    if (other_name)
        std::printf("Shown beside %s, but the section was made from %s.grf\n", grf_path->c_str(), shown_name.c_str());
    print_table_header(grf_path.has_value());

    // Moves forward only. With entries 3 and 7 it is 4 after the first; records 4, 5 and 6 are
    // then skipped and 7 is walked.
    int64_t next_old = 0;  // the GRF file's next record
    unsigned changed = 0;
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        const unsigned number = read_sprite_number(patch);
        size_t size = 0;
        bool more = false;
        const unsigned char* record = walk_record_in_place(patch, size, more);
        const SpriteView replacement = view_sprite(record, size);
        // The row points at views that live for one turn of this loop, so it has to be used before
        // the turn ends.
        PageRow row;
        row.number = number;
        row.replacement = &replacement;
        row.picture = write_picture(run, pages, replacement, folder, number, "");
        if (!grf_path) {
            print_entry(number, replacement, nullptr, nullptr);
            if (pages) pages_add_row(*pages, row);
            continue;
        }
        bool found = true;
        size_t old_size = 0;
        // Reads `next_old` when the failure is reported, so it names the record that failed, which
        // may be one being skipped on the way to `number`.
        const auto old_place = [&] { return "sprite " + std::to_string(next_old); };
        const unsigned char* old_record = reading_from(grf_in, *grf_path, old_place, [&] {
            for (; found && next_old < number; ++next_old) found = skip_sprite(grf_in);
            // `found` is also cleared when the wanted record turns out to be the end of the
            // sprites, so both ways of running out reach the same message below.
            return found ? walk_record_in_place(grf_in, old_size, found) : nullptr;
        });
        if (!found) fatal("%s has no sprite %d.\n", grf_path->c_str(), static_cast<int>(number));
        // The record just walked is used up as well, and the skipping loop counted only those
        // before it.
        ++next_old;
        const SpriteView old = view_sprite(old_record, old_size);
        // Both records still lie in their own streams' buffers here; neither stream is read again
        // before the next entry.
        const SpriteChanges changes = compare_sprites(record, size, replacement, old_record, old_size, old);
        changed += !changes.none;
        row.old = &old;
        row.changes = &changes;
        // The old sprite's picture bears the entry's number too, and only the suffix keeps the two
        // files apart.
        row.old_picture = write_picture(run, pages, old, folder, number, "-old");
        row.changes_picture = write_changes(run, pages, replacement, old, changes, folder, number);
        print_entry(number, replacement, &old, &changes);
        if (pages) pages_add_row(*pages, row);
    }
    if (grf_path) {
        if (changed == 0)
            std::printf("%s already holds every sprite of this section\n", grf_path->c_str());
        else
            std::printf("%d of %d entries change the sprite they replace\n", static_cast<int>(changed),
                        static_cast<int>(header.sprite_count));
    }
    if (pages) pages_end_section(*pages);
}
