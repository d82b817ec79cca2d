#include "diff/pair.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/error.h"
#include "os/failure.h"
#include "patch/writer.h"
#include "sprite/parallel_walk.h"
#include "sprite/record_format.h"
#include "sprite/scan.h"
#include "sprite/walker.h"

// With a record window ahead in the buffer a record is walked where it lies.
static_assert(kLongestRecordWindow <= kInputBufferSize / 2, "a refill must bring in more than it keeps");

bool walk_record(InStream& in, const std::string& path, int64_t sprite) {
    return noting_failure([&] { return skip_sprite(in); },
                          [&] {
                              // Of the walker's messages, only the short read leaves its
                              // line open, and it is the one that marks the stream ended.
                              return std::string(in.eof ? "\n" : "") + "The error is in " + path + ", sprite " +
                                     std::to_string(sprite) + ". No patch was written.\n";
                          });
}

void keep_record_window(InStream& in) {
    if (in_available(in) < kLongestRecordWindow) in_fill(in, kLongestRecordWindow);
}

namespace {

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
    while (walk_record(in, path, counted)) ++counted;
    return counted;
}

// NEW must end as the merge ends the file it writes: four zero bytes after the terminator.
void check_new_tail(InStream& in, const std::string& path) {
    const size_t tail = in_fill(in, sizeof kGrfTrailer + 1);
    if (in.read_error != 0) fatal("Error while reading %s: %s\n", path.c_str(), error_text(in.read_error).c_str());
    if (tail != sizeof kGrfTrailer || std::memcmp(in.buf + in.pos, kGrfTrailer, sizeof kGrfTrailer) != 0)
        fatal("%s does not end as a patched file ends, with four zero bytes after its last sprite's terminator; "
              "no patch can make it. No patch was written.\n",
              path.c_str());
}

// Where the bytes ahead agree for long, OLD's records that lie within the agreement are
// walked on the tail's threads; `sprite` and both streams move on past them, and the
// agreement is found again from there. Threads that walked nothing (the file changed
// under them, a read failed) are not started again before `next_try`.
void walk_agreeing_records(AgreeingWalks& walks, const DiffInput& old_file, const DiffInput& new_file, InStream& old_in,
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

// OLD's records that lie wholly within the bytes known to agree are the same records in
// NEW; they are walked in memory, as the threads walk them, and both streams move on past
// them, with a record window ahead again. The first that does not lie so is left to the
// walk; long agreements are the threads' (walk_agreeing_records), so this passes only
// what the buffers hold now.
void pass_agreeing_records(InStream& old_in, InStream& new_in, Agreement& agreement, int64_t& sprite) {
    size_t passed = 0;
    const unsigned char* bytes = old_in.buf + old_in.pos;
    for (;;) {
        const ScannedRecord record = scan_record(bytes, agreement.length, passed);
        if (record.result != Scan::record) break;
        passed = record.end;
        ++sprite;
    }
    if (passed == 0) return;
    copy_bytes(old_in, static_cast<int64_t>(passed));
    copy_bytes(new_in, static_cast<int64_t>(passed));
    agreement.length -= passed;
    keep_record_window(old_in);
    keep_record_window(new_in);
    extend_agreement(old_in, new_in, agreement);
}

// One section: every sprite at which the two files differ, with NEW's record. Both files
// are walked record by record; where their bytes agree, the walk of OLD serves both.
}  // namespace

void diff_pair(const DiffInput& old_file, const DiffInput& new_file, const std::string& source_name,
               PatchFile& patch, unsigned char* old_buffer, unsigned char* new_buffer) {
    InStream old_in;
    InStream new_in;
    in_attach(old_in, old_file.file.get(), old_buffer, kInputBufferSize);
    in_attach(new_in, new_file.file.get(), new_buffer, kInputBufferSize);

    const int64_t section_start = out_position(patch.stream);
    writing_patch(patch, [&] { put_section_header(patch.stream, 0, source_name); });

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
        pass_agreeing_records(old_in, new_in, agreement, sprite);
        const unsigned char* old_record = old_in.buf + old_in.pos;
        const int64_t old_start = in_position(old_in);
        old_more = walk_record(old_in, old_file.path, sprite);
        const auto old_size = static_cast<size_t>(in_position(old_in) - old_start);
        if (old_size <= agreement.length) {
            // The same bytes stand in NEW: the same record, already checked.
            copy_bytes(new_in, static_cast<int64_t>(old_size));
            agreement.length -= old_size;
            new_more = old_more;
        } else {
            const unsigned char* new_record = new_in.buf + new_in.pos;
            const int64_t new_start = in_position(new_in);
            new_more = walk_record(new_in, new_file.path, sprite);
            const auto new_size = static_cast<size_t>(in_position(new_in) - new_start);
            agreement = Agreement{};
            if (old_more && new_more &&
                (old_size != new_size || std::memcmp(old_record, new_record, old_size) != 0)) {
                ++changes;
                if (sprite > kLastNumber && out_of_reach < 0) out_of_reach = sprite;
                if (changes <= kLastNumber && out_of_reach < 0) {
                    writing_patch(patch, [&] {
                        put_entry(patch.stream, static_cast<unsigned>(sprite), new_record, new_size);
                    });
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

