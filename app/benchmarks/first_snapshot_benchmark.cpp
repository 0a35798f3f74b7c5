// How long the main screen takes over a first snapshot of 100,000 records:
// reading, sorting by time and appending them, and the frame that follows.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/benchmarks/main_screen_benchmark_support.h"

namespace {

using namespace tessivar;
using app::benchmarks::kSessionSize;

void BM_FirstSnapshot(benchmark::State& bench) {
  const plugins::ChangeSnapshot snapshot = app::benchmarks::addedRecords(kSessionSize);
  app::benchmarks::SessionScreen screen;
  for (auto _ : bench) {
    bench.PauseTiming();
    screen.show();  // a fresh state, waiting for its first snapshot
    bench.ResumeTiming();
    screen.deliver(snapshot);
  }
  const auto& list = screen.state->sessionRecords;
  const bool sorted = std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return app::compareByTime(a.timeRecord, b.timeRecord) < 0;
  });
  if (list.size() != static_cast<std::size_t>(kSessionSize) || !sorted) {
    bench.SkipWithError("the snapshot was not taken as a first one");
    return;
  }
  bench.counters["records"] = static_cast<double>(kSessionSize);
  bench.counters["seconds_per_record"] = benchmark::Counter(
      static_cast<double>(kSessionSize) * static_cast<double>(bench.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  bench.SetLabel("first snapshot: sorted by time and appended");
}
BENCHMARK(BM_FirstSnapshot)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
