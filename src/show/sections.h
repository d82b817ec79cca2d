#pragma once

// mendrite-show's walk of a patch: each section's listing and table, beside the sprites
// it replaces, and with an output folder the pictures and the page.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "os/failure.h"
#include "os/identity.h"
#include "show/output.h"
#include "show/page.h"
#include "sprite/palette.h"
#include "sprite/stream.h"

// The GRF file's buffer: a refill must bring in more than the record window it keeps.
constexpr size_t kGrfBufferSize = 1 << 20;

struct ShowRun {
    std::string patch_path;
    std::vector<std::string> grf_args;
    size_t next_grf = 0;
    std::optional<std::string> output_dir;
    Palette palette = dos_palette();
    std::string palette_name = "dos";
    std::vector<FileInfo> inputs;  // files that no output may replace
    MadeFolders* folders = nullptr;  // with an output folder
};

// Walks the next record where it lies in the stream's buffer; returns it, `size` bytes
// from its size field on, and sets `more` false at the end of the stream.
const unsigned char* walk_record_in_place(InStream& in, size_t& size, bool& more);

// Runs `step`, a walk of `in`, the file at `path`; a failure in it ends on a line of its
// own, says so plainly where the file ended before the `part` being read did, and closes
// with "The error is in PATH, PLACE.", `place()` naming the place once the failure is known.
template <typename Place, typename Step>
decltype(auto) reading_from(const InStream& in, const std::string& path, Place&& place, Step&& step,
                            const char* part = "record") {
    try {
        return step();
    } catch (Failure& failure) {
        if (in.eof && in.read_error == 0) {
            failure.message = "Error while reading: the " + std::string(part) + " runs past the end of " + path + "\n";
        } else {
            // What show prints ends its lines, so the walker's line break before its
            // message is not needed, and one after it is.
            if (!failure.message.empty() && failure.message.front() == '\n') failure.message.erase(0, 1);
            if (!failure.message.empty() && failure.message.back() != '\n') failure.message += '\n';
        }
        failure.message += "The error is in " + path + ", " + place() + ".\n";
        throw;
    }
}

// Reads every section of the patch from `offset` on, each record walked as the table
// walks it, so that a patch the table cannot show fails before anything is written;
// returns how many sections it holds. A record that is a stream's terminator is refused
// as mendrite refuses it.
unsigned read_whole_patch(const std::string& path, int64_t offset);

// `patch` stands just after the magic of section number `section`; `grf_buffer` holds
// kGrfBufferSize bytes; `pages` is null without an output folder.
void show_section(ShowRun& run, InStream& patch, unsigned char* grf_buffer, unsigned section, PatchPages* pages);
