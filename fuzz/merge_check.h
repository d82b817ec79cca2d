#pragma once

#include "harness.h"
#include "model.h"

// Runs the patch against tiles.grf and holds the outcome to the model: a completed run
// wrote exactly the model's file; a failed one left the file as the last completed
// section did.
inline void check_merge(const Bytes& patch, const Bytes& grf) {
    clear_scratch();
    put_file("fix.spt", patch);
    put_file("tiles.grf", grf);
    int status = run_in_process({"-y", "fix.spt", "tiles.grf"});
    ModelRun model = model_run(patch, {{"tiles.grf", grf}}, {"tiles.grf"});
    require(status == (model.completed ? 1 : 2), "the run ends as the model says");
    require(get_file("tiles.grf") == model.files.at("tiles.grf"), "tiles.grf holds what the model says");
    if (model.sections_applied > 0) require(get_file("tiles.bak") == grf, "the backup is the old file");
}
