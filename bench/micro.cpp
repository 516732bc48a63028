// Micro-benchmarks of the value scan and the integer field, to catch
// regressions in the pure parts.
#include <benchmark/benchmark.h>

#include <string>

#include "console/record_output.h"
#include "console/value_scan.h"

namespace {

using namespace wrap16::console;

// One line, then its LF, as the input unit hands a record on.
void scan(benchmark::State& state, const std::string& line) {
    char area[token_area_size];
    for (auto _ : state) {
        ValueScan s(area);
        if (s.feed(line).step == ValueScan::Step::More) s.feed("\n");
        ScanResult r = s.result();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void integer_fields(benchmark::State& state) {
    char field[6];
    std::int32_t v = -32768;
    for (auto _ : state) {
        integer_field(v, 6, field);
        benchmark::DoNotOptimize(field);
        v = v == 32767 ? -32768 : v + 1;
    }
}

}  // namespace

BENCHMARK_CAPTURE(scan, integer, std::string("-12345"));
BENCHMARK_CAPTURE(scan, leading_blanks, std::string(64, ' ') + "17");
BENCHMARK_CAPTURE(scan, real, std::string("-3.14159e+2"));
BENCHMARK_CAPTURE(scan, repeat, std::string("3*7"));
BENCHMARK_CAPTURE(scan, long_blanks, std::string(1 << 20, ' ') + "5");
BENCHMARK(integer_fields);

BENCHMARK_MAIN();
