// Arbitrary GRF bytes merged with a fixed, valid patch.
#include <cstddef>
#include <cstdint>

#include "merge_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_merge(fixed_patch(), Bytes(data, data + size));
    return 0;
}
