#pragma once

// The scan's vector units, chosen by the input so that the fuzzer reaches each path the
// processor has, against a reference run on the plain one.

#include <cstddef>
#include <cstdint>

#include "sprite/scan_blocks.h"

inline ScanUnits scan_units_from(const uint8_t* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return sum % 2 ? ScanUnits::avx2 : ScanUnits::plain;
}
