// The section reader and the sprite walker, listing arbitrary patch bytes: however the
// listing ends, it writes nothing and leaves the patch as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clear_scratch();
    const Bytes patch(data, data + size);
    put_file("fix.spt", patch);
    run_in_process({"-l", "fix.spt", "a.grf", "b.grf"});
    require(scratch_names() == std::vector<std::string>{"fix.spt"}, "a listing writes no file");
    require(get_file("fix.spt") == patch, "a listing leaves the patch as it was");
    return 0;
}
