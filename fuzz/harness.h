#pragma once

// Runs the program's own entry in-process, once per fuzz input, in a scratch folder,
// ending as the shipped program's run ends, short of closing standard output.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "apply/tail.h"
#include "fixtures.h"
#include "tail_check.h"

// Returns the run's exit status: 1 completed, 2 ended by a failure.
int run_in_process(const std::vector<std::string>& args);
// The same for mendrite-diff: 0 when it wrote its patch, 2 when a failure ended it.
int run_diff_in_process(const std::vector<std::string>& args);

// Runs `run` (run_in_process or run_diff_in_process) on the scratch folder as it stands.
RunOutcome run_captured(int (*run)(const std::vector<std::string>&), const std::vector<std::string>& args);

// The parallel walk's settings, steered by the input so that any input is a file and the
// fuzzer can still choose them: tiny regions and windows, one to four walkers, windows
// mapped or read.
TailSettings parallel_settings_from(const uint8_t* data, size_t size);
// The run with the parallel walk ended, printed and left what the serial walk's did.
void require_same_run(const RunOutcome& parallel, const RunOutcome& serial);

// Writes `data` to `name` in the scratch folder, which is also the current directory.
void put_file(const std::string& name, const Bytes& data);
Bytes get_file(const std::string& name);
void clear_scratch();
// The names in the scratch folder, sorted.
std::vector<std::string> scratch_names();

// Stops the fuzzer with a report when `ok` is false.
void require(bool ok, const char* what);

// The fixed inputs the targets pair with the fuzzed one.
std::vector<Bytes> fixed_grf_records();
Bytes fixed_patch();
