#include "app/diff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "app/program.h"
#include "apply/paths.h"
#include "diff/folder.h"
#include "diff/pair.h"
#include "diff/patch_file.h"
#include "os/error.h"
#include "os/failure.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/identity.h"
#include "os/path.h"
#include "os/terminal.h"
#include "patch/section.h"
#include "patch/spt.h"
#include "patch/writer.h"
#include "sprite/palette.h"
#include "sprite/stream.h"

namespace {

struct DiffRequest {
    bool force = false;
    std::optional<std::string> name;
    std::optional<std::string> output;
    int standard_output = -1;  // with -o -, where the patch goes
    std::string palette = "dos";
    bool nearest = false;
};

const char kUsage[] =
    "usage: mendrite-diff [-f] [-n NAME] [-o PATCH.spt] [-p PALETTE] [--nearest] OLD.grf NEW [OLD.grf NEW ...]\n";

const char kHelp[] =
    "Makes an SPT patch that turns each OLD GRF file into NEW, one section per pair. NEW is\n"
    "a changed copy of OLD, or a folder of edited sprites as mendrite-show -o writes them:\n"
    "00042.png a picture for sprite 42, 00042.bin the data of a pseudo-sprite.\n"
    "  -f          replace PATCH.spt when it exists\n"
    "  -n NAME     the section's source name, with one pair only (default: OLD's name\n"
    "              without its extension)\n"
    "  -o PATCH    the patch to write (default: the first source name and .spt, here);\n"
    "              - writes it to standard output, and the listing to standard error\n"
    "  -p PALETTE  the pictures' colours: dos (the default), windows, or a palette file\n"
    "              (JASC-PAL, GIMP .gpl, or 768 bytes of red, green and blue)\n"
    "  --nearest   give a colour that is in no palette entry the nearest entry's index\n"
    "  -h, --help  show this help\n"
    "  --version   show the program's version\n";

// Paths are UTF-8 here, on every system.
bool is_folder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
}

// The name mendrite compares a GRF file's name with: the base name up to its last dot.
std::string source_name_of(const std::string& path) {
    std::string_view base = base_name(path);
    return std::string(base.substr(0, std::min(base.rfind('.'), base.size())));
}

void check_source_name_fits(const std::string& name) {
    if (name.size() > kMaxSourceName)
        fatal("The source name %s is too long: a section holds at most %d bytes of it\n", printable(name).c_str(),
              static_cast<int>(kMaxSourceName));
    if (!is_safe_source_name(name))
        fatal("The source name %s holds a folder or drive, by which mendrite could not find its GRF file; "
              "give a plain one with -n\n",
              printable(name).c_str());
}

// The section names, one per pair: the name given, else each OLD file's.
std::vector<std::string> name_sections(char** paths, size_t pairs, const std::optional<std::string>& name) {
    std::vector<std::string> source_names;
    for (size_t i = 0; i < pairs; ++i) {
        source_names.push_back(name ? *name : source_name_of(kept_path(paths[2 * i])));
        check_source_name_fits(source_names.back());
    }
    return source_names;
}

// What stands at the output's path, which the patch may replace with -f, and the owner
// and bits the patch gets from it; the entry there, when there is one.
std::optional<FileInfo> check_output_place(PatchFile& patch, bool force) {
    FileInfo existing;
    const EntryState state = probe_entry(patch.path, &existing);
    if (state == EntryState::unknown) fatal("Can't check %s: %s\n", patch.path.c_str(), error_text(errno).c_str());
    if (state == EntryState::present && !force) fatal("%s exists: give -f to replace it\n", patch.path.c_str());
    if (state == EntryState::present && !existing.regular) {
        // A link is replaced by the patch; anything else but a file is refused.
        FileInfo target;
        const bool link = existing.identity_known && !(probe_target(patch.path, &target) == EntryState::present &&
                                                       same_file(target, existing));
        if (!link) fatal("Refusing to replace %s: it is not a regular file\n", patch.path.c_str());
    }
    // A file replaced keeps its owner and bits; a new one (or one that replaces a
    // link) gets what a new file of the user's gets.
    if (state == EntryState::present && existing.regular)
        patch.like = existing;
    else
        patch.like.mode = 0666 & ~creation_mask();
    if (state != EntryState::present) return std::nullopt;
    return existing;
}

std::vector<DiffInput> open_inputs(char** paths, int files, const std::string& output,
                               const std::optional<FileInfo>& existing) {
    std::vector<DiffInput> inputs(static_cast<size_t>(files));
    for (size_t i = 0; i < inputs.size(); ++i) {
        DiffInput& input = inputs[i];
        input.path = paths[i];
        input.folder = i % 2 == 1 && is_folder(input.path);
        if (input.folder) continue;
        input.file = open_for_reading(input.path);
        if (!input.file || !file_info(input.file.get(), input.info))
            fatal("Can't open %s: %s\n", input.path.c_str(), error_text(errno).c_str());
        // A link at the output's path is replaced, never written through; a file that
        // is an input under another name would be lost.
        if (input.path == output || (existing && same_file(input.info, *existing)))
            fatal("Refusing to overwrite %s: it is one of the inputs\n", output.c_str());
    }
    return inputs;
}

// Writes every pair's section and the end mark to the patch beside the output, and
// closes the inputs.
void write_patch(PatchFile& patch, std::vector<DiffInput>& inputs, const std::vector<std::string>& source_names,
                 const PictureSettings& pictures, const std::optional<FileInfo>& existing) {
    auto old_buffer = allocate_buffer(kInputBufferSize);
    auto new_buffer = allocate_buffer(kInputBufferSize);
    auto out_buffer = allocate_buffer(kStreamBufferSize);
    create_patch_file(patch, out_buffer.get());
    for (size_t i = 0; i < source_names.size(); ++i) {
        const DiffInput& new_side = inputs[2 * i + 1];
        if (new_side.folder)
            diff_folder(inputs[2 * i], new_side.path, source_names[i], pictures, patch, existing ? &*existing : nullptr,
                        old_buffer.get());
        else
            diff_pair(inputs[2 * i], new_side, source_names[i], patch, old_buffer.get(), new_buffer.get());
    }
    inputs.clear();
    finish_patch_file(patch);
    patch.stream = OutStream{};  // its buffer ends with this step
}

// Read back as mendrite reads it: what the listing shows is what the file holds.
void put_patch_in_place(PatchFile& patch) {
    list_patch(patch.file.temp_path(), 0);
    flush_output();  // a listing the user cannot see ends the run before the patch is in place
    install_patch(patch);
    std::printf("Wrote %s\n", patch.path.c_str());
}

// Standard output gets the patch whole or nothing of it: it is written to a file of the
// temporary folder and read back first.
void send_to_standard_output(PatchFile& patch, int output) {
    list_patch(patch.file.temp_path(), 0);
    flush_output();
    send_patch(patch, output);
    std::fputs("Wrote standard output\n", stdout);
}

void make_patch(const DiffRequest& request, int files, char** paths) {
    const size_t pairs = static_cast<size_t>(files / 2);
    if (request.name && pairs > 1) fatal("-n names one section: give it with one pair only\n");
    for (int i = 0; i < files; ++i) refuse_device(paths[i]);
    const std::vector<std::string> source_names = name_sections(paths, pairs, request.name);
    Palette palette{};
    if (const std::string error = named_palette(request.palette, palette); !error.empty()) fatal("%s\n", error.c_str());
    const PictureSettings pictures{&palette, request.nearest};
    PatchFile patch;
    const bool to_standard_output = request.standard_output >= 0;
    std::optional<FileInfo> existing;
    if (to_standard_output) {
        patch.path = temporary_path("mendrite-diff.spt");
        patch.like.mode = 0600;  // the user's alone, in a folder that others share
    } else {
        patch.path = request.output ? *request.output : source_names.front() + ".spt";
        refuse_device_or_stream(patch.path);
        existing = check_output_place(patch, request.force);
    }
    std::vector<DiffInput> inputs = open_inputs(paths, files, to_standard_output ? "" : patch.path, existing);
    write_patch(patch, inputs, source_names, pictures, existing);
    if (to_standard_output)
        send_to_standard_output(patch, request.standard_output);
    else
        put_patch_in_place(patch);
}

}  // namespace

int run_diff(int argc, char** argv) {
    static const char* const kLongOptions[] = {"nearest", nullptr};
    static const Program kDiff{"mendrite-diff", "fhn:o:p:", kUsage, kHelp, kLongOptions};
    DiffRequest request;
    ProgramParts parts;
    parts.take_option = [&](int option, const char* argument) -> std::optional<int> {
        switch (option) {
        case 'f': request.force = true; break;
        case 'n': request.name = argument; break;
        case 'o': request.output = argument; break;
        case 'p': request.palette = argument; break;
        case kOwnLongOption: request.nearest = true; break;
        }
        return std::nullopt;
    };
    parts.run = [&](int first) {
        if (request.output && *request.output == "-") request.standard_output = claim_standard_output();
        const int files = argc - first;
        if (files == 0 || files % 2 != 0) return kUsageError;
        make_patch(request, files, argv + first);
        return 0;
    };
    return run_program(kDiff, parts, argc, argv);
}
