// Arbitrary GRF bytes merged with a fixed patch, once with the serial tail walk on the
// plain scan and once with the parallel one in tiny regions and windows, on the vector
// units the input chooses: standard output, exit status and every file must be the same.
#include <cstddef>
#include <cstdint>

#include "apply/tail.h"
#include "harness.h"
#include "scan_choice.h"

namespace {

RunOutcome run_with(const Bytes& grf, const TailSettings& settings) {
    clear_scratch();
    put_file("fix.spt", fixed_patch());
    put_file("tiles.grf", grf);
    tail_settings() = settings;
    return run_captured(run_in_process, {"-y", "fix.spt", "tiles.grf"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes grf(data, data + size);
    TailSettings serial;
    serial.walkers = 0;
    limit_scan_units(ScanUnits::plain);
    const RunOutcome expected = run_with(grf, serial);
    limit_scan_units(scan_units_from(data, size));
    require_same_run(run_with(grf, parallel_settings_from(data, size)), expected);
    return 0;
}
