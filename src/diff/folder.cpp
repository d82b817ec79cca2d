/*
 * Builds one patch section from a folder of numbered sprite files set against an old GRF file. The
 * folder is listed into a sorted list without duplicates, and the old file is then walked once
 * from start to end, with a single cursor into that list pairing each file with its sprite. A
 * paired file is turned into a complete record and compared or encoded against the old one, and
 * only a record that comes back non-empty is written as an entry. Helpers return their message as
 * a string, empty on success, and diff_folder ends the run with it. The section's sprite count is
 * known only after the walk, so it is filled in last.
 */
#include "diff/folder.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "os/error.h"
#include "os/failure.h"
#include "os/handle.h"
#include "os/identity.h"
#include "patch/writer.h"
#include "sprite/record_format.h"

namespace {

// Paths are UTF-8 here, on every system.
std::filesystem::path system_path(const std::string& path) { return std::u8string(path.begin(), path.end()); }

// The UTF-8 bytes are copied one by one because std::u8string and std::string are distinct types
// with no conversion between them.
std::string text_of(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

// The folder's path and a name in it, as the user would write it: on Windows with the
// separator the path already uses.
std::string in_folder(const std::string& folder, const std::string& name) {
#ifdef _WIN32
    const size_t last = folder.find_last_of("\\/");
    const char separator = last == std::string::npos ? '\\' : folder[last];
    // After a bare drive such as "C:" a separator would change the meaning, from the drive's
    // current folder to its root.
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':'))
        return folder + name;
#else
    const char separator = '/';
    if (!folder.empty() && folder.back() == '/') return folder + name;
#endif
    return folder + separator + name;
}

// Five digits, a dot and png or bin in any case.
bool sprite_file_name(const std::string& name, SpriteFile& file) {
    // Nine is five digits, the dot and three letters, so after this check the fixed offsets 0 to 5
    // and the extension at 6 are within the name. The number is at most 99999 and cannot overflow.
    if (name.size() != 9 || name[5] != '.') return false;
    unsigned number = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    const char* extension = name.c_str() + 6;
    if (strcasecmp(extension, "png") == 0)
        file.picture = true;
    else if (strcasecmp(extension, "bin") == 0)
        file.picture = false;
    else
        return false;
    file.number = number;
    return true;
}

// A pseudo-sprite's size field counts its data alone, and 0 would end the file's sprites.
constexpr size_t kLongestPseudoData = 0xFFFF;

// Reads the file's bytes as the data of a pseudo-sprite and puts the three-byte head before them.
// On a failed read `record` may hold a partial result, so callers must look at the message first.
std::string pseudo_record(const SpriteFile& file, std::vector<unsigned char>& record) {
    FileHandle handle = open_for_reading(file.path);
    FileInfo info;
    if (!handle || !file_info(handle.get(), info))
        return formatted("Can't open %s: %s\n", file.path.c_str(), error_text(errno).c_str());
    // Room for the size field and the type byte, which are set once the length is known.
    record.assign(3, 0);
    unsigned char chunk[8192];
    for (;;) {
        const long n = read_some(handle.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return formatted("Error while reading %s: %s\n", file.path.c_str(), error_text(errno).c_str());
        if (n == 0) break;
        record.insert(record.end(), chunk, chunk + n);
        // Stops at the first chunk that passes the limit, so an oversized file is not read whole;
        // the check below then refuses it.
        if (record.size() - 3 > kLongestPseudoData) break;
    }
    const size_t size = record.size() - 3;
    if (size == 0 || size > kLongestPseudoData) {
        record.clear();
        return formatted("%s: a pseudo-sprite holds 1 to 65535 bytes of data\n", file.path.c_str());
    }
    // The size is stored low byte first and leaves out these three bytes: 300 bytes of data
    // (0x012C) give 2C 01 and a record of 303 bytes.
    record[0] = static_cast<unsigned char>(size & 0xFF);
    record[1] = static_cast<unsigned char>(size >> 8);
    record[2] = static_cast<unsigned char>(kPseudoSprite);
    return {};
}

}  // namespace

std::string list_sprite_files(const std::string& folder, std::vector<SpriteFile>& files) {
    files.clear();
    std::error_code error;
    std::filesystem::directory_iterator entries(system_path(folder), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        SpriteFile file;
        if (!sprite_file_name(text_of(entries->path().filename()), file)) continue;
        file.path = in_folder(folder, text_of(entries->path().filename()));
        files.push_back(file);
    }
    // An error partway through the listing also lands here, so a partly read folder is never taken
    // for a complete one.
    if (error) return formatted("Can't read %s: %s\n", folder.c_str(), error.message().c_str());
    if (files.empty()) return formatted("%s holds no sprite pictures\n", folder.c_str());
    // Directory order is unspecified; with the path as tie-breaker, the duplicate message names
    // the same two files in the same order every time.
    std::sort(files.begin(), files.end(), [](const SpriteFile& a, const SpriteFile& b) {
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    // Sorting has made equal numbers neighbours, as with 00042.bin and 00042.png.
    for (size_t i = 1; i < files.size(); ++i)
        if (files[i].number == files[i - 1].number)
            return formatted("%s: sprite %u has a second file, %s\n", files[i - 1].path.c_str(), files[i].number,
                             files[i].path.c_str());
    return {};
}

std::string sprite_file_record(const SpriteFile& file, const unsigned char* old_record, size_t old_size,
                               const PictureSettings& settings, PictureScratch& scratch,
                               std::vector<unsigned char>& record, long long& nearest_pixels) {
    record.clear();
    nearest_pixels = 0;
    // The type is the third byte, after the two-byte size; the length test keeps the read inside
    // the record.
    const bool old_pseudo = old_size >= 3 && old_record[2] == kPseudoSprite;
    if (file.picture && old_pseudo)
        return formatted("%s: sprite %u is a pseudo-sprite, not a picture\n", file.path.c_str(), file.number);
    if (!file.picture && !old_pseudo)
        return formatted("%s: sprite %u is a picture, not a pseudo-sprite\n", file.path.c_str(), file.number);
    if (!file.picture) {
        if (std::string error = pseudo_record(file, record); !error.empty()) return error;
        // An identical record is emptied, which tells the caller that no entry is needed.
        if (record.size() == old_size && std::equal(record.begin(), record.end(), old_record)) record.clear();
        return {};
    }
    const OldSprite old = old_sprite(old_record, old_size);
    MappedPicture mapped;
    if (std::string error = map_png_file(file.path, settings, old, scratch, mapped); !error.empty()) return error;
    nearest_pixels = mapped.nearest_pixels;
    return picture_record(file.path, mapped, old, scratch, record);
}

void diff_folder(const DiffInput& old_file, const std::string& folder, const std::string& source_name,
                 const PictureSettings& settings, PatchFile& patch, const FileInfo* output,
                 unsigned char* old_buffer) {
    std::vector<SpriteFile> files;
    if (const std::string error = list_sprite_files(folder, files); !error.empty()) fatal("%s", error.c_str());
    // The patch would take the place of a file still to be read.
    for (const SpriteFile& file : files) {
        FileInfo info;
        if (output && probe_target(file.path, &info) == EntryState::present && same_file(info, *output))
            fatal("Refusing to overwrite %s: it is one of the inputs\n", patch.path.c_str());
    }
    InStream old_in;
    in_attach(old_in, old_file.file.get(), old_buffer, kInputBufferSize);
    // Remembered so that the count, written as 0 in the header, can be set at the end.
    const int64_t section_start = out_position(patch.stream);
    writing_patch(patch, [&] { put_section_header(patch.stream, 0, source_name); });

    PictureScratch scratch;
    std::vector<unsigned char> record;
    int64_t changes = 0;
    size_t next = 0;  // the first file not yet matched with its sprite
    // OLD is walked to its end, as a GRF pair's files are: a malformed record is refused
    // wherever it lies.
    for (int64_t sprite = 0;; ++sprite) {
        // With a whole record window buffered, the walk does not refill, so `old_record` still
        // points at the record's bytes afterwards.
        keep_record_window(old_in);
        const unsigned char* old_record = old_in.buf + old_in.pos;
        const int64_t old_start = in_position(old_in);
        if (!walk_record(old_in, old_file.path, sprite)) break;
        // Numbers ascend without repeats, so one cursor is enough: with files 3 and 7, sprites 4
        // to 6 pass by while it waits at 7.
        if (next == files.size() || files[next].number != sprite) continue;
        const SpriteFile& file = files[next++];
        const auto old_size = static_cast<size_t>(in_position(old_in) - old_start);
        long long nearest = 0;
        if (const std::string error =
                sprite_file_record(file, old_record, old_size, settings, scratch, record, nearest);
            !error.empty())
            fatal("%s", error.c_str());
        if (nearest > 0)
            std::printf("%s: %lld pixels mapped to their nearest palette colours\n", file.path.c_str(), nearest);
        // Tested before the limits below, so a file for a sprite beyond a patch's reach is
        // accepted as long as it changes nothing.
        if (record.empty()) continue;
        if (sprite > kLastNumber)
            fatal("%s changes sprite %lld: a patch reaches sprites 0 to %d only. No patch was written.\n",
                  file.path.c_str(), static_cast<long long>(sprite), static_cast<int>(kLastNumber));
        if (++changes > kLastNumber)
            fatal("%s changes %lld sprites: a section holds at most %d. No patch was written.\n", folder.c_str(),
                  static_cast<long long>(changes), static_cast<int>(kLastNumber));
        writing_patch(patch,
                      [&] { put_entry(patch.stream, static_cast<unsigned>(sprite), record.data(), record.size()); });
    }
    // Files left over number sprites past the end of OLD: with ten sprites, 0 to 9, a 00010.png is
    // still unmatched here. The lowest such number is reported.
    if (next < files.size())
        fatal("%s: %s has no sprite %u.\n", files[next].path.c_str(), old_file.path.c_str(), files[next].number);

    if (!set_sprite_count(patch.stream, section_start, static_cast<unsigned>(changes))) fail_patch_write(patch);
    if (changes == 0)
        std::printf("%s and %s hold the same sprites: their section lists none.\n", old_file.path.c_str(),
                    folder.c_str());
}
