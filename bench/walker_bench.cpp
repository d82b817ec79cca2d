// The sprite walker and the in-memory scan on generated records, in bytes per second, for
// development.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sprite/scan.h"
#include "sprite/scan_blocks.h"
#include "sprite/walker.h"
#include "workload.h"

namespace {

// A GRF stream of about 64 MiB in a file that stays in the page cache.
const std::string& stream_file() {
    static const std::string path = [] {
        std::string p = "walker-bench.grf";
        Random r(1);
        Bytes data;
        while (data.size() < (64u << 20)) append_sprite(r, data);
        data.insert(data.end(), {0, 0, 0, 0, 0, 0});
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
        ::close(fd);
        return p;
    }();
    return path;
}

void walk(benchmark::State& state, bool copy) {
    static unsigned char in_buf[kStreamBufferSize], out_buf[kStreamBufferSize];
    const std::string& path = stream_file();  // made before the clock starts
    int64_t bytes = 0;
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        int null = ::open("/dev/null", O_WRONLY);
        InStream in;
        OutStream out;
        in_attach(in, fd, in_buf, sizeof in_buf);
        out_attach(out, null, out_buf, sizeof out_buf);
        while (copy_sprite(in, copy ? &out : nullptr)) {
        }
        out_flush(out);
        bytes += in_position(in);
        ::close(fd);
        ::close(null);
    }
    state.SetBytesProcessed(bytes);
}

// The scan the parallel walk's threads run, over bytes already in memory, on the widest
// vector units the processor has and on each narrower path.
void BM_ScanRecords(benchmark::State& state, ScanUnits units) {
    const ScanUnits widest = scan_units();
    if (limit_scan_units(units) != units) {
        state.SkipWithError("the processor lacks these vector units");
        return;
    }
    static const Bytes data = [] {
        Random r(1);
        Bytes d;
        while (d.size() < (64u << 20)) append_sprite(r, d);
        d.insert(d.end(), {0, 0});
        return d;
    }();
    int64_t bytes = 0;
    for (auto _ : state) {
        size_t at = 0;
        for (;;) {
            const ScannedRecord record = scan_record(data.data(), data.size(), at);
            if (record.result != Scan::record) break;
            at = record.end;
        }
        benchmark::DoNotOptimize(at);
        bytes += static_cast<int64_t>(at);
    }
    state.SetBytesProcessed(bytes);
    limit_scan_units(widest);
}

void BM_CopySprites(benchmark::State& state) { walk(state, true); }
void BM_SkipSprites(benchmark::State& state) { walk(state, false); }
BENCHMARK_CAPTURE(BM_ScanRecords, avx2, ScanUnits::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanRecords, plain, ScanUnits::plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySprites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipSprites)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
