#pragma once

#include <cstddef>

// Finds where a sprite record ends in bytes already in memory, without reading, writing
// or reporting anything. The parallel tail walk tries it at offsets that need not be
// record starts at all, so anything it cannot walk is only an answer, never an error.

enum class Scan {
    record,      // a whole record
    terminator,  // the size field is 0
    unfit,       // malformed, or running past the bytes held
};

struct ScannedRecord {
    Scan result = Scan::unfit;
    size_t end = 0;          // offset just past the record
    bool chunked = false;    // a compressed record with at least one chunk
};

// The record at data[at], with `held` bytes of data.
ScannedRecord scan_record(const unsigned char* data, size_t held, size_t at);

// Walks the chunks at data[at], of a stream that decodes to `remaining` more bytes, as far
// as they lie well within the `held` bytes; returns where it stopped: where the chunks
// end, before a chunk that decodes to more than is left, or near `held`, where the
// caller's own walk goes on chunk by chunk.
size_t walk_chunks_held(const unsigned char* data, size_t held, size_t at, unsigned& remaining);

// How many of `size` bytes from the start of `a` and `b` agree.
size_t first_difference(const unsigned char* a, const unsigned char* b, size_t size);
