// A fixed, valid GRF file merged with arbitrary patch bytes.
#include <cstddef>
#include <cstdint>

#include "merge_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Bytes grf = grf_file(fixed_grf_records());
    check_merge(Bytes(data, data + size), grf);
    return 0;
}
