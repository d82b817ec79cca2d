#pragma once

#include <cstdint>

#include "sprite/stream.h"

// Walks one sprite record, copying every byte it reads to `out` when given. Returns
// false at the end of the stream: the terminator was read (and copied), or an earlier
// read had already run into the end of the file. When `in` is already teed to `out`,
// the record simply joins the span under way.
bool copy_sprite(InStream& in, OutStream* out);

inline bool skip_sprite(InStream& in) { return copy_sprite(in, nullptr); }

// Moves `count` bytes on from `in` (to the tee, when one is set).
void copy_bytes(InStream& in, int64_t count);
