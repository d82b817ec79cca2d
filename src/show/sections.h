#pragma once

// mendrite-show's walk of a patch: each section's listing and table, beside the sprites
// it replaces, and with an output folder the pictures and the page.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
};

// Walks the next record where it lies in the stream's buffer; returns it, `size` bytes
// from its size field on, and sets `more` false at the end of the stream.
const unsigned char* walk_record_in_place(InStream& in, size_t& size, bool& more);

// The last word of a failure while `in` was walked: "The error is in PATH, RECORD.".
std::string where_failed(const InStream& in, const std::string& path, const std::string& record);

// `patch` stands just after the magic of section number `section`; `grf_buffer` holds
// kGrfBufferSize bytes; `pages` is null without an output folder.
void show_section(ShowRun& run, InStream& patch, unsigned char* grf_buffer, unsigned section, PatchPages* pages);
