// Built into every mendrite program and into no other: the mark by which mendrite-pack
// knows the executable it copies for a mendrite.

#include <cstddef>

#include "patch/self_contained.h"

namespace {

struct Mark {
    unsigned char bytes[sizeof kMarkComplement];
};

constexpr Mark make_mark() {
    Mark mark{};
    for (size_t i = 0; i < sizeof mark.bytes; ++i) mark.bytes[i] = static_cast<unsigned char>(~kMarkComplement[i]);
    return mark;
}

// Nothing refers to it: kept by the compiler and, where the format can say so, by the
// linker's removal of unused sections.
#if defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(retain)
#define MENDRITE_KEPT __attribute__((used, retain))
#endif
#endif
#ifndef MENDRITE_KEPT
#define MENDRITE_KEPT __attribute__((used))
#endif

MENDRITE_KEPT constinit const Mark kMark = make_mark();

}  // namespace
