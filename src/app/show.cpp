#include "app/show.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/self_contained.h"
#include "app/version.h"
#include "apply/paths.h"
#include "patch/spt.h"
#include "show/page.h"
#include "sprite/palette.h"
#include "show/png.h"
#include "show/view.h"
#include "os/atomic_file.h"
#include "os/process.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/identity.h"
#include "sprite/record_format.h"
#include "sprite/walker.h"

namespace {

// The GRF file's buffer: a refill must bring in more than the record window it keeps.
constexpr size_t kGrfBufferSize = 1 << 20;
static_assert(kLongestRecordWindow <= kGrfBufferSize / 2, "a refill must bring in more than it keeps");

struct ShowSettings {
    std::string patch_path;
    std::vector<std::string> grf_args;
    size_t next_grf = 0;
    std::optional<std::string> output_dir;
    Palette palette = dos_palette();
    std::vector<FileInfo> inputs;  // files that no output may replace
};
ShowSettings show;

// The record being walked, for a failure's last word: a GRF file's sprite, or a
// section of the patch, whose listing walks all its records first.
struct Walking {
    const InStream* stream = nullptr;
    const std::string* path = nullptr;
    int64_t sprite = 0;
    unsigned section = 0;  // set while the patch's section is walked
};
Walking walking;

void end_failed_run() {
    if (!walking.stream) return;
    if (walking.stream->eof) std::fputs("\n", stdout);  // the short read leaves its line open
    if (walking.section)
        std::printf("The error is in %s, section %u.\n", walking.path->c_str(), walking.section);
    else
        std::printf("The error is in %s, sprite %lld.\n", walking.path->c_str(), static_cast<long long>(walking.sprite));
}

const char kUsage[] = "usage: mendrite-show [-o DIR] [-p PALETTE] PATCH [GRF ...]\n";

[[noreturn]] void show_usage_line() {
    std::fputs(kUsage, stdout);
    std::exit(finish_output(2));
}

[[noreturn]] void show_help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "Shows what each section of an SPT patch or a self-contained patch changes, sprite by\n"
        "sprite, beside the sprites it replaces in the GRF files given (one per section; a\n"
        "section without one uses its recorded name and .grf, here, when that file exists).\n"
        "  -o DIR      also write every sprite as a PNG file into DIR, with DIR/index.html\n"
        "              showing them side by side\n"
        "  -p PALETTE  the colours: dos (the default), windows, or a palette file (JASC-PAL,\n"
        "              GIMP .gpl, or 768 bytes of red, green and blue)\n"
        "  -h, --help  show this help\n"
        "  --version   show the program's version\n",
        stdout);
    std::exit(finish_output(0));
}

[[noreturn]] void show_version() {
    std::fputs("mendrite-show " MENDRITE_VERSION "\n", stdout);
    std::exit(finish_output(0));
}

void choose_palette(const std::string& name) {
    if (name == "dos") {
        show.palette = dos_palette();
    } else if (name == "windows") {
        show.palette = windows_palette();
    } else {
        const std::string error = read_palette_file(name, show.palette);
        if (!error.empty()) fatal("%s\n", error.c_str());
    }
}

// Every output file goes through these: written beside its place, then renamed in, so
// that a reader never finds half a file and a failed run leaves none.
void open_output_file(AtomicFile& file, const std::string& path) {
    FileInfo existing;
    if (probe_target(path, &existing) == EntryState::present)
        for (const FileInfo& input : show.inputs)
            if (same_file(existing, input)) fatal("Refusing to overwrite %s: it is one of the inputs\n", path.c_str());
    if (!file.create(path))
        fatal("Can't open %s: %s\n", path.c_str(), std::strerror(errno));
}

// A picture is not synced on its own: a sync per file would cost most of a large run,
// and a crash can lose only pictures that a new run makes again. The page, put in
// place last, is synced.
void install_output_file(AtomicFile& file, const std::string& path, bool synced) {
    FileInfo like;
    like.mode = 0666 & ~creation_mask();
    if (!(synced ? file.commit(like) : file.commit_unsynced(like.mode)))
        fatal("Error while writing %s: %s\n", path.c_str(), std::strerror(errno));
}

void write_picture_file(const std::string& path, const std::vector<unsigned char>& data) {
    AtomicFile file;
    open_output_file(file, path);
    if (write_all(file.fd(), data.data(), data.size()) != data.size())
        fatal("Error while writing %s: %s\n", path.c_str(), std::strerror(errno));
    install_output_file(file, path, false);
}

void make_folder(const std::string& path) {
    // Paths are UTF-8 here, on every system.
    const std::filesystem::path folder(std::u8string(path.begin(), path.end()));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        fatal("Can't create %s: %s\n", path.c_str(),
              error ? error.message().c_str() : std::strerror(EEXIST));
}

// The folder name of a section: its number and source name, with whatever could lead
// elsewhere (a separator, a drive colon) or trouble a file system made harmless.
std::string section_folder(unsigned section, const std::string& source_name) {
    std::string name = std::to_string(section) + "-";
    for (const char c : source_name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool harmful = byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
        name += harmful ? '_' : c;
    }
    return name;
}

std::string picture_name(unsigned number, bool old) {
    char name[16];
    std::snprintf(name, sizeof name, "%05u%s.png", number, old ? "-old" : "");
    return name;
}

// Writes the sprite's PNG into the section's folder; returns its path from the page, or
// empty when the sprite has no picture.
std::string write_picture(const SpriteView& view, const std::string& folder, unsigned number, bool old) {
    if (!show.output_dir || view.pseudo || !view.reason.empty()) return {};
    const std::string relative = folder + "/" + picture_name(number, old);
    const std::string path = *show.output_dir + "/" + relative;
    std::vector<unsigned char> png;
    if (!encode_png(view.picture, show.palette, png)) fatal("Error while writing %s: the PNG could not be made\n", path.c_str());
    write_picture_file(path, png);
    return relative;
}

std::string columns(const SpriteView& view) {
    char text[128];
    std::snprintf(text, sizeof text, "%-11s %-9s %-11s %7zu", kind_word(view).c_str(), size_word(view).c_str(),
                  offsets_word(view).c_str(), view.bytes);
    return text;
}

void print_entry(unsigned number, const SpriteView& replacement, const SpriteView* old) {
    std::string line = std::to_string(number);
    line.resize(std::max<size_t>(line.size(), 6), ' ');
    line += " " + columns(replacement);
    if (old) line += " " + columns(*old);
    if (old && views_differ(replacement, *old)) line += " differs";
    std::string reasons;
    if (!replacement.pseudo && !replacement.reason.empty()) reasons = "cannot be drawn: " + replacement.reason;
    if (old && !old->pseudo && !old->reason.empty())
        reasons += (reasons.empty() ? "" : "; ") + std::string("old cannot be drawn: ") + old->reason;
    if (!reasons.empty()) line += " " + reasons;
    std::printf("%s\n", line.c_str());
}

void print_table_header(bool with_old) {
    std::printf("%-6s %-11s %-9s %-11s %7s", "sprite", "kind", "size", "offsets", "bytes");
    if (with_old) std::printf(" %-11s %-9s %-11s %7s", "old-kind", "old-size", "old-offsets", "old-bytes");
    std::printf("\n");
}

// The page under way, written beside its place and renamed in at the end of the run.
struct Page {
    std::string path;
    AtomicFile file;
    OutStream stream;
    std::unique_ptr<unsigned char[]> buffer;
};

[[noreturn]] void fail_page_write(const Page& page) {
    fatal("Error while writing %s: %s\n", page.path.c_str(), std::strerror(errno));
}

// The page's own flush, so that a failure names the page.
void put(Page* page, const std::string& text) {
    if (!page) return;
    OutStream& out = page->stream;
    if (text.size() > out.cap - out.len && !out_try_flush(out)) fail_page_write(*page);
    out_put(out, text.data(), text.size());
}

// The GRF file a section is shown beside: its argument, or its recorded name when that
// names a file here; none otherwise.
std::optional<std::string> grf_for_section(const SectionHeader& header) {
    if (show.next_grf < show.grf_args.size()) return show.grf_args[show.next_grf++];
    if (!is_safe_source_name(header.source_name)) return std::nullopt;
    const std::string path = header.source_name + ".grf";
    FileInfo info;
    if (probe_target(path, &info) != EntryState::present || !info.regular) return std::nullopt;
    return path;
}

const unsigned char* walk_record(InStream& in, size_t& size, bool& more) {
    if (in_available(in) < kLongestRecordWindow) in_fill(in, kLongestRecordWindow);
    const unsigned char* record = in.buf + in.pos;
    const int64_t start = in_position(in);
    more = skip_sprite(in);
    size = static_cast<size_t>(in_position(in) - start);
    return record;
}

void show_section(InStream& patch, unsigned char* grf_buffer, unsigned section, Page* page) {
    walking = {&patch, &show.patch_path, 0, section};
    const SectionHeader header = read_section_header(patch);
    const std::optional<std::string> grf_path = grf_for_section(header);
    const int64_t entries = in_position(patch);
    std::string listing;
    section_listing(patch, header, [&](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        listing += text;
    });
    walking = {};
    in_seek(patch, entries);

    FileHandle grf;
    InStream grf_in;
    if (grf_path) {
        grf = open_to_inspect(*grf_path);
        FileInfo info;
        if (!grf || !file_info(grf.get(), info)) fatal("Can't open %s: %s\n", grf_path->c_str(), std::strerror(errno));
        if (!info.regular) fatal("Can't read %s: not a regular file\n", grf_path->c_str());
        show.inputs.push_back(info);
        in_attach(grf_in, grf.get(), grf_buffer, kGrfBufferSize);
    }
    const std::string folder = section_folder(section, header.source_name);
    if (show.output_dir) make_folder(*show.output_dir + "/" + folder);
    put(page, page_section(section, printable(header.source_name), listing, grf_path ? *grf_path : ""));
    print_table_header(grf_path.has_value());

    int64_t next_old = 0;  // the GRF file's next record
    long previous = -1;
    for (unsigned i = 0; i < header.sprite_count; ++i) {
        const unsigned number = read_sprite_number(patch);
        size_t size = 0;
        bool more = false;
        const unsigned char* record = walk_record(patch, size, more);
        const SpriteView replacement = view_sprite(record, size);
        const std::string picture = write_picture(replacement, folder, number, false);
        if (!grf_path) {
            print_entry(number, replacement, nullptr);
            put(page, page_entry(number, replacement, picture, nullptr, {}));
            continue;
        }
        // The GRF file is read once, front to back.
        if (static_cast<long>(number) <= previous)
            fatal("Sprite numbers out of order in SPT file: %d after %d\n", static_cast<int>(number),
                  static_cast<int>(previous));
        previous = number;
        walking = {&grf_in, &*grf_path, next_old};
        bool found = true;
        for (; found && next_old < number; walking.sprite = ++next_old) found = skip_sprite(grf_in);
        const unsigned char* old_record = found ? walk_record(grf_in, size, found) : nullptr;
        walking = {};
        if (!found) fatal("%s has no sprite %d.\n", grf_path->c_str(), static_cast<int>(number));
        ++next_old;
        const SpriteView old = view_sprite(old_record, size);
        const std::string old_picture = write_picture(old, folder, number, true);
        print_entry(number, replacement, &old);
        put(page, page_entry(number, replacement, picture, &old, old_picture));
    }
    put(page, page_section_end());
}

}  // namespace

int run_show(int argc, char** argv) {
    try {
        open_standard_streams();
        set_up_console();
        show = ShowSettings{};
        walking = {};
        static const struct option kLongOptions[] = {
            {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
        opterr = 1;
        std::optional<std::string> palette;
        for (int option; (option = ::getopt_long(argc, argv, "ho:p:", kLongOptions, nullptr)) != -1;) {
            switch (option) {
            case 'h': show_help();
            case 'V': show_version();
            case 'o': show.output_dir = optarg; break;
            case 'p': palette = optarg; break;
            default: show_usage_line();
            }
        }
        if (optind >= argc) show_usage_line();
        show.patch_path = argv[optind];
        for (int i = optind + 1; i < argc; ++i) show.grf_args.push_back(argv[i]);
        if (palette) choose_palette(*palette);

        {
            FileHandle patch = open_for_reading(show.patch_path);
            FileInfo info;
            if (!patch || !file_info(patch.get(), info))
                fatal("Can't open %s: %s\n", show.patch_path.c_str(), std::strerror(errno));
            if (!info.regular) fatal("Can't read %s: not a regular file\n", show.patch_path.c_str());
            show.inputs.push_back(info);
        }
        // Every GRF argument, before any file is written: a later section's file is no
        // output's to replace either.
        for (const std::string& grf : show.grf_args) {
            FileInfo info;
            if (probe_target(grf, &info) == EntryState::present) show.inputs.push_back(info);
        }
        const int64_t start = detect_self_contained(show.patch_path).value_or(0);

        std::unique_ptr<Page> page;
        if (show.output_dir) {
            make_folder(*show.output_dir);
            page = std::make_unique<Page>();
            page->path = *show.output_dir + "/index.html";
            page->buffer.reset(new unsigned char[kStreamBufferSize]);
            open_output_file(page->file, page->path);
            out_attach(page->stream, page->file.fd(), page->buffer.get(), kStreamBufferSize);
            put(page.get(), page_start(std::string(base_name(show.patch_path))));
        }
        set_fatal_flush(end_failed_run);
        unsigned section = 0;
        int64_t offset = start;
        const std::unique_ptr<unsigned char[]> grf_buffer(new unsigned char[kGrfBufferSize]);
        walk_sections(show.patch_path, offset, [&](InStream& patch, TransferBuffers&) {
            show_section(patch, grf_buffer.get(), ++section, page.get());
        });
        set_fatal_flush(nullptr);
        if (page) {
            put(page.get(), page_end());
            if (!out_try_flush(page->stream)) fail_page_write(*page);
            install_output_file(page->file, page->path, true);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        fatal("Out of memory.\n");
    }
}
