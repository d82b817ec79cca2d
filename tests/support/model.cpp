/*
 * Replays a patch on files held in memory to tell what a run should leave behind. model_run takes
 * the patch section by section: it splits the target file into records, swaps in the replacements
 * and stores the rebuilt file. model_record_end finds the record ends in both the files and the
 * patch, so both are held to one reading of the format.
 */
#include "model.h"

namespace {

unsigned u16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

bool is_magic(const Bytes& b, size_t at) {
    return at + 4 <= b.size() && b[at] == 0xAD && b[at + 1] == 0x49 && b[at + 2] == 0xFB && b[at + 3] == 0x67;
}

// The GRF file's records up to its terminator, or false when it has none or is malformed.
bool split_records(const Bytes& grf, std::vector<Bytes>& records) {
    size_t at = 0;
    for (;;) {
        long end = model_record_end(grf, at);
        if (end < 0) return false;
        if (end == 0) return true;
        records.emplace_back(grf.begin() + static_cast<long>(at), grf.begin() + end);
        at = static_cast<size_t>(end);
    }
}

}  // namespace

long model_record_end(const Bytes& data, size_t at) {
    if (at + 2 > data.size()) return -1;
    unsigned size = u16(data, at);
    if (size == 0) return 0;
    if (at + 3 > data.size()) return -1;
    unsigned info = data[at + 2];
    size_t body = at + 3;
    size_t end;
    if (info == 0xFF) {
        // Here the size leaves out the info byte; in the next branch it counts it, hence one less.
        // For a size of 10 at offset 0 the ends are 13 and 12.
        end = body + size;
    } else if (info & 2) {
        end = body + size - 1;
    } else {
        if (size < 8) return -1;
        size_t p = body + 7;
        // A compressed record gives its decoded size: the info byte and seven header bytes make 8,
        // and the chunks owe the rest. Size 12 owes 4, which a literal of 1 and a back-reference
        // of 3 settle exactly.
        long owed = static_cast<long>(size) - 8;
        while (owed > 0) {
            if (p >= data.size()) return -1;
            unsigned code = data[p];
            long decoded;
            if (code >= 0x80) {
                decoded = 16 - ((code >> 3) & 15);
                p += 2;
            } else {
                decoded = code == 0 ? 128 : code;
                p += 1 + static_cast<size_t>(decoded);
            }
            if (p > data.size() || decoded > owed) return -1;
            owed -= decoded;
        }
        end = p;
    }
    return end <= data.size() ? static_cast<long>(end) : -1;
}

ModelRun model_run(const Bytes& patch, std::map<std::string, Bytes> files, const std::vector<std::string>& grf_args) {
    ModelRun run;
    run.files = files;
    size_t at = 0;
    size_t next_arg = 0;
    if (!is_magic(patch, 0)) return run;
    while (is_magic(patch, at)) {
        at += 4;
        if (at + 5 > patch.size()) return run;
        unsigned version = u16(patch, at);
        if (version > 1) return run;
        unsigned count = u16(patch, at + 2);
        size_t name_length = patch[at + 4];
        at += 5;
        if (at + name_length > patch.size()) return run;
        std::string name;
        for (size_t i = 0; i < name_length && patch[at + i] != 0; ++i) name += static_cast<char>(patch[at + i]);
        at += name_length;

        std::string path;
        if (next_arg < grf_args.size()) {
            path = grf_args[next_arg++];
        } else {
            if (name.find_first_of("/\\:") != std::string::npos) return run;
            path = name + ".grf";
        }
        auto file = run.files.find(path);
        if (file == run.files.end() || path == "mendrite.tmp") return run;
        std::vector<Bytes> records;
        if (!split_records(file->second, records)) return run;

        // Starting below zero lets record 0 be replaced; from there the numbers must rise, so a
        // repeated one ends the run.
        long previous = -1;
        for (unsigned i = 0; i < count; ++i) {
            if (at + 2 > patch.size()) return run;
            unsigned number = u16(patch, at);
            at += 2;
            if (static_cast<long>(number) <= previous || number >= records.size()) return run;
            long end = model_record_end(patch, at);
            if (end <= 0) return run;
            records[number] = Bytes(patch.begin() + static_cast<long>(at), patch.begin() + end);
            at = static_cast<size_t>(end);
            previous = number;
        }
        // The file changes only once its whole section has been read. An early return above drops
        // the altered records but keeps the sections already applied.
        file->second = grf_file(records);
        ++run.sections_applied;
    }
    run.completed = true;
    return run;
}
