// A pair of GRF files derived from the input, made into a patch by mendrite-diff. An
// accepted pair's patch, applied by mendrite and by the model, turns OLD into NEW, with
// an entry for each differing sprite and no other; a refused pair leaves nothing behind.
// Which pairs are accepted is worked out from the formats here. The pair is made into a
// patch once with the serial walk on the plain scan and once on the threads in tiny
// regions and windows, on the vector units the input chooses: standard output, exit
// status and every file must be the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "apply/tail.h"

#include "harness.h"
#include "model.h"
#include "scan_choice.h"

namespace {

struct Pair {
    Bytes old_file;
    Bytes new_file;
};

// Odd first byte: the rest is split, as raw bytes, where the next two say. Even: the
// fixed records are edited by three-byte steps (replace, flip a byte, insert, erase),
// and the second byte picks the tails.
Pair derive(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    if (data[0] & 1) {
        size_t split = size >= 3 ? (data[1] | (data[2] << 8)) : 0;
        const uint8_t* rest = data + std::min<size_t>(size, 3);
        const size_t rest_size = size - std::min<size_t>(size, 3);
        split = std::min(split, rest_size);
        return {Bytes(rest, rest + split), Bytes(rest + split, rest + rest_size)};
    }
    const std::vector<Bytes> old_records = fixed_grf_records();
    std::vector<Bytes> records = old_records;
    for (size_t at = 2; at + 3 <= size; at += 3) {
        const unsigned index = data[at + 1];
        const unsigned seed = data[at + 2];
        switch (data[at] % 4) {
        case 0:
            if (!records.empty()) records[index % records.size()] = sample_sprite(seed);
            break;
        case 1:
            if (!records.empty()) {
                Bytes& record = records[index % records.size()];
                record[seed % record.size()] ^= static_cast<unsigned char>(1 + (seed >> 4));
            }
            break;
        case 2:
            records.insert(records.begin() + static_cast<long>(index % (records.size() + 1)), sample_sprite(seed));
            break;
        default:
            if (!records.empty()) records.erase(records.begin() + static_cast<long>(index % records.size()));
        }
    }
    static const Bytes kTails[] = {{}, {0, 0, 0, 1}, {0, 0, 0, 0, 0}, {0, 0}};
    const unsigned tails = size > 1 ? data[1] : 0;
    const Bytes new_tail = (tails & 0x0F) < 12 ? Bytes{0, 0, 0, 0} : kTails[(tails & 0x0F) - 12];
    const Bytes old_tail = tails & 0x10 ? Bytes{1, 2, 3, 4} : Bytes{0, 0, 0, 0};
    return {grf_file(old_records, old_tail), grf_file(records, new_tail)};
}

// The records up to the terminator and where they end, or nothing when malformed or cut.
std::optional<std::vector<Bytes>> split(const Bytes& grf, size_t& end) {
    std::vector<Bytes> records;
    size_t at = 0;
    for (;;) {
        long next = model_record_end(grf, at);
        if (next < 0) return std::nullopt;
        if (next == 0) {
            end = at + 2;
            return records;
        }
        records.emplace_back(grf.begin() + static_cast<long>(at), grf.begin() + next);
        at = static_cast<size_t>(next);
    }
}

// The numbers of the differing sprites, when a patch can express the pair.
std::optional<std::vector<unsigned>> expressible(const Pair& pair) {
    size_t old_end = 0;
    size_t new_end = 0;
    auto old_records = split(pair.old_file, old_end);
    auto new_records = split(pair.new_file, new_end);
    if (!old_records || !new_records || old_records->size() != new_records->size()) return std::nullopt;
    if (Bytes(pair.new_file.begin() + static_cast<long>(new_end), pair.new_file.end()) != Bytes{0, 0, 0, 0})
        return std::nullopt;
    std::vector<unsigned> numbers;
    for (size_t i = 0; i < old_records->size(); ++i) {
        if ((*old_records)[i] == (*new_records)[i]) continue;
        if (i > 65535) return std::nullopt;
        numbers.push_back(static_cast<unsigned>(i));
    }
    if (numbers.size() > 65535) return std::nullopt;
    return numbers;
}

RunOutcome diff_with(const Pair& pair, const TailSettings& settings) {
    clear_scratch();
    put_file("old.grf", pair.old_file);
    put_file("new.grf", pair.new_file);
    tail_settings() = settings;
    return run_captured(run_diff_in_process, {"old.grf", "new.grf"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Pair pair = derive(data, size);
    TailSettings parallel = parallel_settings_from(data, size);
    // The threads wherever anything agrees, or only where enough does and no difference
    // is in sight.
    parallel.agreeing_from = parallel.window_size % 3 == 0 ? 0 : 1 + parallel.window_size % 300;
    TailSettings serial;
    serial.walkers = 0;
    const ScanUnits chosen = scan_units_from(data, size);
    limit_scan_units(chosen);
    const RunOutcome threaded = diff_with(pair, parallel);
    limit_scan_units(ScanUnits::plain);
    const RunOutcome expected = diff_with(pair, serial);
    limit_scan_units(chosen);
    require_same_run(threaded, expected);

    const int status = expected.status;
    const auto numbers = expressible(pair);
    require(status == (numbers ? 0 : 2), "the diff accepts exactly the pairs a patch can express");
    if (status != 0) {
        require(scratch_names() == std::vector<std::string>{"new.grf", "old.grf"}, "a refused pair writes nothing");
        return 0;
    }
    const Bytes patch = get_file("old.spt");
    require(patch.size() >= 8 && static_cast<size_t>(patch[6] | (patch[7] << 8)) == numbers->size(),
            "the section holds one entry per differing sprite");
    ModelRun model = model_run(patch, {{"old.grf", pair.old_file}}, {"old.grf"});
    require(model.completed && model.files.at("old.grf") == pair.new_file, "the model turns OLD into NEW");
    require(run_in_process({"-y", "old.spt", "old.grf"}) == 1, "mendrite applies the patch");
    require(get_file("old.grf") == pair.new_file, "mendrite turns OLD into NEW");
    return 0;
}
