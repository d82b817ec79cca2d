#pragma once

// An independent model of what a patch run must do to the files, written straight from
// the formats: the fuzz targets and the sweeps compare the program with it.

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"

struct ModelRun {
    bool completed = false;                 // the run ends with status 1
    std::map<std::string, Bytes> files;     // the GRF files as the run leaves them
    unsigned sections_applied = 0;
};

// A run with -y of `patch` against `files` (by name), the GRF arguments given in order.
ModelRun model_run(const Bytes& patch, std::map<std::string, Bytes> files, const std::vector<std::string>& grf_args);

// Where the record at `at` ends; 0 for a terminator at `at`; -1 when it is malformed or cut.
long model_record_end(const Bytes& data, size_t at);
