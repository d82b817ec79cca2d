#pragma once

// Every sprite of a GRF file: its line of the table and, with an output folder, its
// picture (NNNNN.png) or its data (NNNNN.bin, for a pseudo-sprite) and its cell on the
// grid pages. The file is read once, front to back, one record at a time in a buffer of
// fixed size, so a file of any length takes the same memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/atomic_file.h"
#include "show/palette.h"
#include "sprite/record_format.h"
#include "sprite/stream.h"

// The GRF file's buffer: a refill must bring in more than the record window it keeps.
constexpr size_t kGrfBufferSize = 1 << 20;
static_assert(kLongestRecordWindow <= kGrfBufferSize / 2, "a refill must bring in more than it keeps");

// Walks the next record where it lies in the stream's buffer; returns it, `size` bytes
// from its size field on, and sets `more` false at the end of the stream.
const unsigned char* walk_record_in_buffer(InStream& in, size_t& size, bool& more);

// How the run writes its outputs, each refusing a file that is one of the inputs and
// ending the run on a failure: a folder made, a whole file, and a file that takes its
// place later (opened, then installed).
struct OutputFiles {
    void (*make_folder)(const std::string& path);
    void (*write_file)(const std::string& path, const std::vector<unsigned char>& data);
    void (*open)(AtomicFile& file, const std::string& path);
    void (*install)(AtomicFile& file, const std::string& path, bool synced);
};

struct GrfShow {
    std::string grf_path;
    std::optional<std::string> output_dir;
    const Palette* palette = nullptr;
    OutputFiles files{};
};

// Where the walk stands, for a failure's last word: the stream, and the sprite being
// walked. `stream` is null outside the walk.
struct GrfPlace {
    const InStream* stream = nullptr;
    int64_t sprite = 0;
};

// Prints the table to standard output and writes the outputs; the pages are put in place
// only once every sprite has been shown, the first page last.
void show_grf_file(const GrfShow& run, GrfPlace& place);
