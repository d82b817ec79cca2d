#include "app/show.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/program.h"
#include "apply/paths.h"
#include "os/error.h"
#include "os/failure.h"
#include "os/handle.h"
#include "os/identity.h"
#include "os/path.h"
#include "patch/section.h"
#include "patch/self_contained.h"
#include "patch/spt.h"
#include "show/grf_listing.h"
#include "show/output.h"
#include "show/page.h"
#include "show/sections.h"
#include "sprite/palette.h"

namespace {

const char kUsage[] =
    "usage: mendrite-show [-o DIR] [-p PALETTE] PATCH [GRF ...]\n"
    "       mendrite-show [-o DIR] [-p PALETTE] GRF-FILE\n";

const char kHelp[] =
    "Shows what each section of an SPT patch or a self-contained patch changes, sprite by\n"
    "sprite, beside the sprites it replaces in the GRF files given (one per section; a\n"
    "section without one uses its recorded name and .grf, here, when that file exists).\n"
    "Given a GRF file instead of a patch, shows every sprite of it.\n"
    "  -o DIR      also write every sprite as a PNG file into DIR, with a picture of\n"
    "              what changed, and pages of 500 entries, DIR/index.html, ...,\n"
    "              showing them side by side; for a GRF file, DIR/NNNNN.png for each\n"
    "              picture, DIR/NNNNN.bin for each pseudo-sprite's data, and pages of\n"
    "              1,000 sprites each, DIR/index.html, DIR/index-2.html, ...\n"
    "  -p PALETTE  the colours: dos (the default), windows, or a palette file (JASC-PAL,\n"
    "              GIMP .gpl, or 768 bytes of red, green and blue)\n"
    "  -h, --help  show this help\n"
    "  --version   show the program's version\n";

void choose_palette(ShowRun& run, const std::string& name) {
    if (const std::string error = named_palette(name, run.palette); !error.empty()) fatal("%s\n", error.c_str());
    run.palette_name = name;
    if (name == "dos" || name == "windows") return;
    // A palette file is an input: no picture or page may take its place.
    FileInfo info;
    if (probe_target(name, &info) == EntryState::present) run.inputs.push_back(info);
}

// Where the patch's sections start: 0 in an SPT file, past the program in a
// self-contained patch; none when the file is neither, and so a GRF file.
std::optional<int64_t> open_first_file(ShowRun& run) {
    FileHandle patch = open_for_reading(run.patch_path);
    FileInfo info;
    if (!patch || !file_info(patch.get(), info))
        fatal("Can't open %s: %s\n", run.patch_path.c_str(), error_text(errno).c_str());
    if (!info.regular) fatal("Can't read %s: not a regular file\n", run.patch_path.c_str());
    run.inputs.push_back(info);
    unsigned char head[4];
    if (read_at(patch.get(), head, sizeof head, 0) && get_u32(head) == kSptMagic) return 0;
    return detect_self_contained(run.patch_path);
}

// GRF arguments that no section takes: the user meant them to be shown.
void refuse_unused_grf_args(const ShowRun& run, unsigned sections) {
    std::string refusal;
    for (size_t i = sections; i < run.grf_args.size(); ++i)
        refusal += run.grf_args[i] + " was not shown: the patch holds no section for it\n";
    if (!refusal.empty()) fatal("%s", refusal.c_str());
}

void show_patch(ShowRun& run, int64_t start) {
    // The whole patch is read before anything is written: a patch that cannot be shown
    // leaves no folder and no file.
    const unsigned sections = read_whole_patch(run.patch_path, start);
    refuse_unused_grf_args(run, sections);
    // Every GRF argument, before any file is written: a later section's file is no
    // output's to replace either.
    for (const std::string& grf : run.grf_args) {
        FileInfo info;
        if (probe_target(grf, &info) == EntryState::present) run.inputs.push_back(info);
    }
    std::unique_ptr<PatchPages> pages;
    if (run.output_dir) {
        run.folders->make(*run.output_dir);
        pages = std::make_unique<PatchPages>();
        pages->folder = *run.output_dir;
        pages->inputs = &run.inputs;
        pages->title = std::string(base_name(run.patch_path));
        pages->palette = run.palette_name;
        pages->several = sections > 1;
        pages_open(*pages);
    }
    unsigned section = 0;
    int64_t offset = start;
    const std::unique_ptr<unsigned char[]> grf_buffer(new unsigned char[kGrfBufferSize]);
    walk_sections(run.patch_path, offset, [&](InStream& patch, TransferBuffers&) {
        show_section(run, patch, grf_buffer.get(), ++section, pages.get());
    });
    if (pages) pages_finish(*pages);
}

}  // namespace

int run_show(int argc, char** argv) {
    static const Program kShow{"mendrite-show", "ho:p:", kUsage, kHelp};
    ShowRun run;
    std::optional<std::string> palette;
    ProgramParts parts;
    parts.take_option = [&](int option, const char* argument) -> std::optional<int> {
        switch (option) {
        case 'o': run.output_dir = argument; break;
        case 'p': palette = argument; break;
        }
        return std::nullopt;
    };
    parts.run = [&](int first) {
        if (first >= argc) return kUsageError;
        run.patch_path = argv[first];
        // Refused as the other programs refuse an output there, before anything is read.
        if (run.output_dir) refuse_device_or_stream(*run.output_dir);
        MadeFolders folders;
        run.folders = &folders;
        for (int i = first + 1; i < argc; ++i) run.grf_args.push_back(argv[i]);
        if (palette) choose_palette(run, *palette);
        const std::optional<int64_t> start = open_first_file(run);
        if (start) {
            show_patch(run, *start);
        } else {
            if (!run.grf_args.empty()) return kUsageError;
            show_grf_file(run.patch_path, run);
        }
        folders.keep();
        return 0;
    };
    return run_program(kShow, parts, argc, argv);
}
