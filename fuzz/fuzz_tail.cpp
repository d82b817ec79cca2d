// Arbitrary GRF bytes merged with a fixed patch, once with the serial tail walk and once
// with the parallel one in tiny regions and windows: standard output, exit status and
// every file must be the same.
#include <cstddef>
#include <cstdint>

#include "apply/tail.h"
#include "harness.h"

namespace {

CapturedRun run_with(const Bytes& grf, const TailSettings& settings) {
    clear_scratch();
    put_file("fix.spt", fixed_patch());
    put_file("tiles.grf", grf);
    tail_settings() = settings;
    return run_captured(run_in_process, {"-y", "fix.spt", "tiles.grf"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes grf(data, data + size);
    // The settings come from the input, so that any GRF file is an input and the fuzzer
    // can still steer them.
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
    TailSettings parallel;
    parallel.region_size = 1 + sum % 61;
    parallel.window_size = parallel.region_size + (sum >> 8) % 200;
    parallel.walkers = 1 + static_cast<int>((sum >> 16) % 4);
    parallel.map_windows = (sum >> 20) % 2 == 0;
    parallel.serial_below = 0;
    TailSettings serial;
    serial.walkers = 0;

    const CapturedRun expected = run_with(grf, serial);
    const CapturedRun got = run_with(grf, parallel);
    require(got.status == expected.status, "the parallel walk ends the run as the serial one");
    require(got.out == expected.out, "the parallel walk prints what the serial one prints");
    require(got.files == expected.files, "the parallel walk leaves the files the serial one leaves");
    return 0;
}
