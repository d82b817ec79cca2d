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

// Where a walk through one record stands, for a walk whose bytes arrive piece by piece:
// it goes on from where it stopped once more bytes are held. scan_record is that walk
// over bytes that are all there.
enum class RecordPart {
    size,    // the size field
    info,    // the info byte
    bulk,    // bytes passed as they are: a body, or a compressed sprite's header
    chunks,  // a compressed sprite's chunk stream
};
struct RecordCursor {
    RecordPart part = RecordPart::size;
    size_t at = 0;               // the next byte of the part
    unsigned size = 0;           // the size field, once read
    size_t bulk = 0;             // RecordPart::bulk: bytes still to pass
    bool chunks_follow = false;  // the bulk is a compressed sprite's header
    unsigned remaining = 0;      // RecordPart::chunks: decoded bytes still owed
    unsigned length = 0;         // ScanStep::overrun: the decoded length of the chunk
    bool chunked = false;        // a compressed record with at least one chunk
};
enum class ScanStep {
    record,      // the record ends at `at`
    terminator,  // the size field is 0; `at` is past it
    more,        // the part at `at` needs bytes past `held`
    bad_size,    // a compressed sprite's size is below its header's; `at` is past the info byte
    overrun,     // the chunk before `at` decodes to `length`, more than the `remaining` owed
};
// Walks on from `cursor` through data[..held]. A chunk stream also stops, as `more`, at a
// chunk with fewer than `reserve` bytes held from its code on.
ScanStep scan_on(RecordCursor& cursor, const unsigned char* data, size_t held, size_t reserve);

// How many of `size` bytes from the start of `a` and `b` agree.
size_t first_difference(const unsigned char* a, const unsigned char* b, size_t size);
