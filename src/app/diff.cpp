#include "app/diff.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "apply/paths.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/folder.h"
#include "os/handle.h"
#include "os/identity.h"
#include "os/path.h"
#include "os/process.h"
#include "patch/spt.h"
#include "patch/writer.h"
#include "sprite/parallel_walk.h"
#include "sprite/record_format.h"
#include "sprite/scan.h"
#include "sprite/walker.h"

namespace {

constexpr size_t kInputBufferSize = 1 << 20;
// The most file bytes a record can take: a compressed sprite of the largest size whose
// every chunk costs two bytes for one decoded, and the chunk by which a malformed one
// overruns. With this much ahead in the buffer a record is walked where it lies.
constexpr size_t kRecordWindow = 2 + kSmallestRealSprite + 2 * (65535 - kSmallestRealSprite) + kLongestChunk;
static_assert(kRecordWindow <= kInputBufferSize / 2, "a refill must bring in more than it keeps");
// Sprite numbers and entry counts are 16-bit fields.
constexpr int64_t kLastNumber = 65535;

struct Input {
    std::string path;
    FileHandle file;
    FileInfo info;
};

// The patch under way: written beside the output and put in its place only when
// complete; a failure removes it.
struct PatchFile {
    std::string path;
    FileInfo like;  // the owner and bits it gets
    AtomicFile file;
    OutStream stream;
};

// What a failure must know of the run under way to report it and clean up after it.
struct Progress {
    const InStream* walking = nullptr;  // the stream whose record is being walked
    const std::string* walking_path = nullptr;
    int64_t sprite = 0;
    bool writing = false;
    PatchFile* patch = nullptr;
};
Progress progress;

void end_failed_run() {
    if (progress.walking) {
        // Of the walker's messages, only the short read leaves its line open, and it is the
        // one that marks the stream ended.
        if (progress.walking->eof) std::fputs("\n", stdout);
        std::printf("The error is in %s, sprite %lld. No patch was written.\n", progress.walking_path->c_str(),
                    static_cast<long long>(progress.sprite));
    } else if (progress.writing && progress.patch) {
        std::printf("\nThe error is in writing %s. No patch was written.\n", progress.patch->path.c_str());
    }
}

const char kUsage[] = "usage: mendrite-diff [-f] [-n NAME] [-o PATCH.spt] OLD.grf NEW.grf [OLD.grf NEW.grf ...]\n";

const char kHelp[] =
    "Makes an SPT patch that turns each OLD GRF file into its NEW copy, one section per pair.\n"
    "  -f          replace PATCH.spt when it exists\n"
    "  -n NAME     the section's source name, with one pair only (default: OLD's name\n"
    "              without its extension)\n"
    "  -o PATCH    the patch to write (default: the first source name and .spt, here)\n"
    "  -h, --help  show this help\n"
    "  --version   show the program's version\n";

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

void create_patch_file(PatchFile& patch, unsigned char* buffer) {
    if (!patch.file.create(patch.path)) fatal("Can't open %s: %s\n", patch.path.c_str(), error_text(errno).c_str());
    out_attach(patch.stream, patch.file.fd(), buffer, kStreamBufferSize);
}

[[noreturn]] void fail_patch_write(const PatchFile& patch) {
    fatal("Error while writing %s: %s. No patch was written.\n", patch.path.c_str(), error_text(errno).c_str());
}

// Everything reaches stable storage before the file can take the output's place.
void finish_patch_file(PatchFile& patch) {
    progress.writing = true;
    put_end_mark(patch.stream);
    progress.writing = false;
    if (!out_try_flush(patch.stream) || !patch.file.finish(patch.like)) fail_patch_write(patch);
}

void install_patch(PatchFile& patch) {
    if (!patch.file.commit(patch.like)) fail_patch_write(patch);
    const std::string dir = directory_of(patch.path);
    if (!sync_directory(dir)) fatal("Error while writing %s: %s\n", dir.c_str(), error_text(errno).c_str());
}

bool walk(InStream& in, const std::string& path, int64_t sprite) {
    progress.walking = &in;
    progress.walking_path = &path;
    progress.sprite = sprite;
    bool more = skip_sprite(in);
    progress.walking = nullptr;
    return more;
}

void keep_record_window(InStream& in) {
    if (in_available(in) < kRecordWindow) in_fill(in, kRecordWindow);
}

// How far the bytes ahead of the two streams are known to agree.
struct Agreement {
    size_t length = 0;
    bool ends = false;  // a difference follows
};

void extend_agreement(const InStream& a, const InStream& b, Agreement& agreement) {
    const size_t limit = std::min(in_available(a), in_available(b));
    if (agreement.ends || agreement.length >= limit) return;
    const size_t offset = agreement.length;
    agreement.length += first_difference(a.buf + a.pos + offset, b.buf + b.pos + offset, limit - offset);
    agreement.ends = agreement.length < limit;
}

// Walks the rest of one file to count its sprites, checking each.
int64_t count_rest(InStream& in, const std::string& path, int64_t counted) {
    while (walk(in, path, counted)) ++counted;
    return counted;
}

// NEW must end as the merge ends the file it writes: four zero bytes after the terminator.
void check_new_tail(InStream& in, const std::string& path) {
    const size_t tail = in_fill(in, sizeof kEndMark + 1);
    if (in.read_error != 0) fatal("Error while reading %s: %s\n", path.c_str(), error_text(in.read_error).c_str());
    if (tail != sizeof kEndMark || std::memcmp(in.buf + in.pos, kEndMark, sizeof kEndMark) != 0)
        fatal("%s does not end as a patched file ends, with four zero bytes after its last sprite's terminator; "
              "no patch can make it. No patch was written.\n",
              path.c_str());
}

// Where the bytes ahead agree for long, OLD's records that lie within the agreement are
// walked on the tail's threads; `sprite` and both streams move on past them, and the
// agreement is found again from there. Threads that walked nothing (the file changed
// under them, a read failed) are not started again before `next_try`.
void walk_agreeing_records(AgreeingWalks& walks, const Input& old_file, const Input& new_file, InStream& old_in,
                           InStream& new_in, Agreement& agreement, int64_t& sprite, int64_t& next_try) {
    const TailSettings& settings = tail_settings();
    const int64_t from = in_position(old_in);
    if (from < next_try) return;
    // A difference in sight is nearer than starting the threads is worth; tests start
    // them wherever anything agrees.
    const bool worth = settings.agreeing_from == 0
                           ? agreement.length > 0
                           : agreement.length >= settings.agreeing_from && !agreement.ends;
    if (walks.walkers == 0 || !worth || old_file.info.size - from < settings.serial_below) return;
    const int64_t shift = in_position(new_in) - from;
    int64_t records = 0;
    int64_t stopped = from;
    if (!walk_agreeing(walks, old_file.file.get(), old_file.info.size, new_file.file.get(), shift, from, settings,
                       records, stopped))
        return;
    if (records == 0) {
        next_try = from + static_cast<int64_t>(std::max<size_t>(settings.agreeing_from, 1));
        return;
    }
    sprite += records;
    in_seek_after_offset_reads(old_in, stopped);
    in_seek_after_offset_reads(new_in, stopped + shift);
    agreement = Agreement{};
    keep_record_window(old_in);
    keep_record_window(new_in);
    extend_agreement(old_in, new_in, agreement);
}

// One section: every sprite at which the two files differ, with NEW's record. Both files
// are walked record by record; where their bytes agree, the walk of OLD serves both.
void diff_pair(const Input& old_file, const Input& new_file, const std::string& source_name, PatchFile& patch,
               unsigned char* old_buffer, unsigned char* new_buffer) {
    InStream old_in;
    InStream new_in;
    in_attach(old_in, old_file.file.get(), old_buffer, kInputBufferSize);
    in_attach(new_in, new_file.file.get(), new_buffer, kInputBufferSize);

    const int64_t section_start = out_position(patch.stream);
    progress.writing = true;
    put_section_header(patch.stream, 0, source_name);
    progress.writing = false;

    Agreement agreement;
    int64_t sprite = 0;
    int64_t changes = 0;
    int64_t out_of_reach = -1;  // the first changed sprite that no entry can number
    bool old_more = true;
    bool new_more = true;
    AgreeingWalks walks = agreeing_walks(tail_settings());
    int64_t next_try = 0;
    for (;; ++sprite) {
        keep_record_window(old_in);
        keep_record_window(new_in);
        extend_agreement(old_in, new_in, agreement);
        walk_agreeing_records(walks, old_file, new_file, old_in, new_in, agreement, sprite, next_try);
        const unsigned char* old_record = old_in.buf + old_in.pos;
        const int64_t old_start = in_position(old_in);
        old_more = walk(old_in, old_file.path, sprite);
        const auto old_size = static_cast<size_t>(in_position(old_in) - old_start);
        if (old_size <= agreement.length) {
            // The same bytes stand in NEW: the same record, already checked.
            copy_bytes(new_in, static_cast<int64_t>(old_size));
            agreement.length -= old_size;
            new_more = old_more;
        } else {
            const unsigned char* new_record = new_in.buf + new_in.pos;
            const int64_t new_start = in_position(new_in);
            new_more = walk(new_in, new_file.path, sprite);
            const auto new_size = static_cast<size_t>(in_position(new_in) - new_start);
            agreement = Agreement{};
            if (old_more && new_more &&
                (old_size != new_size || std::memcmp(old_record, new_record, old_size) != 0)) {
                ++changes;
                if (sprite > kLastNumber && out_of_reach < 0) out_of_reach = sprite;
                if (changes <= kLastNumber && out_of_reach < 0) {
                    progress.writing = true;
                    put_entry(patch.stream, static_cast<unsigned>(sprite), new_record, new_size);
                    progress.writing = false;
                }
            }
        }
        if (!old_more || !new_more) break;
    }

    if (old_more != new_more) {
        const int64_t old_count = old_more ? count_rest(old_in, old_file.path, sprite + 1) : sprite;
        const int64_t new_count = new_more ? count_rest(new_in, new_file.path, sprite + 1) : sprite;
        fatal("%s holds %lld sprites and %s holds %lld: a patch can only replace sprites. No patch was written.\n",
              old_file.path.c_str(), static_cast<long long>(old_count), new_file.path.c_str(),
              static_cast<long long>(new_count));
    }
    if (out_of_reach >= 0)
        fatal("%s changes sprite %lld: a patch reaches sprites 0 to %d only. No patch was written.\n",
              new_file.path.c_str(), static_cast<long long>(out_of_reach), static_cast<int>(kLastNumber));
    if (changes > kLastNumber)
        fatal("%s changes %lld sprites: a section holds at most %d. No patch was written.\n", new_file.path.c_str(),
              static_cast<long long>(changes), static_cast<int>(kLastNumber));
    check_new_tail(new_in, new_file.path);

    if (!set_sprite_count(patch.stream, section_start, static_cast<unsigned>(changes))) fail_patch_write(patch);
    if (changes == 0)
        std::printf("%s and %s hold the same sprites: their section lists none.\n", old_file.path.c_str(),
                    new_file.path.c_str());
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

std::vector<Input> open_inputs(char** paths, int files, const std::string& output,
                               const std::optional<FileInfo>& existing) {
    std::vector<Input> inputs(static_cast<size_t>(files));
    for (size_t i = 0; i < inputs.size(); ++i) {
        Input& input = inputs[i];
        input.path = paths[i];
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
void write_patch(PatchFile& patch, std::vector<Input>& inputs, const std::vector<std::string>& source_names) {
    auto old_buffer = allocate_buffer(kInputBufferSize);
    auto new_buffer = allocate_buffer(kInputBufferSize);
    auto out_buffer = allocate_buffer(kStreamBufferSize);
    progress.patch = &patch;
    set_fatal_flush(end_failed_run);
    create_patch_file(patch, out_buffer.get());
    for (size_t i = 0; i < source_names.size(); ++i)
        diff_pair(inputs[2 * i], inputs[2 * i + 1], source_names[i], patch, old_buffer.get(), new_buffer.get());
    inputs.clear();
    finish_patch_file(patch);
    patch.stream = OutStream{};  // its buffer ends with this step
}

// Read back as mendrite reads it: what the listing shows is what the file holds.
void put_patch_in_place(PatchFile& patch) {
    list_patch(patch.file.temp_path(), 0);
    flush_output();  // a listing the user cannot see ends the run before the patch is in place
    install_patch(patch);
    set_fatal_flush(nullptr);
    progress = Progress{};
    std::printf("Wrote %s\n", patch.path.c_str());
}

}  // namespace

int run_diff(int argc, char** argv) {
    try {
        open_standard_streams();
        ignore_write_signals();
        set_up_console();
        progress = Progress{};
        bool force = false;
        std::optional<std::string> name;
        std::optional<std::string> output;
        for (int option; (option = next_option(argc, argv, "fhn:o:")) != -1;) {
            switch (option) {
            case 'f': force = true; break;
            case 'n': name = optarg; break;
            case 'o': output = optarg; break;
            case 'h': show_help(kUsage, kHelp);
            case kVersionOption: show_version("mendrite-diff");
            default: show_usage_line(kUsage);
            }
        }
        const int files = argc - optind;
        if (files == 0 || files % 2 != 0) show_usage_line(kUsage);
        const size_t pairs = static_cast<size_t>(files / 2);
        if (name && pairs > 1) fatal("-n names one section: give it with one pair only\n");

        for (int i = optind; i < argc; ++i) refuse_device(argv[i]);
        const std::vector<std::string> source_names = name_sections(argv + optind, pairs, name);
        PatchFile patch;
        patch.path = output ? *output : source_names.front() + ".spt";
        refuse_device_or_stream(patch.path);
        const std::optional<FileInfo> existing = check_output_place(patch, force);
        std::vector<Input> inputs = open_inputs(argv + optind, files, patch.path, existing);
        write_patch(patch, inputs, source_names);
        put_patch_in_place(patch);
        return 0;
    } catch (const std::bad_alloc&) {
        fatal("Out of memory.\n");
    }
}
