// The section reader and the sprite walker, listing arbitrary patch bytes.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clear_scratch();
    put_file("fix.spt", Bytes(data, data + size));
    int status = run_in_process({"-l", "fix.spt", "a.grf", "b.grf"});
    require(status == 1 || status == 2, "listing ends with status 1 or 2");
    return 0;
}
