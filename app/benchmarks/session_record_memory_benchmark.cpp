// How much heap a session list of 100,000 records holds, per record, as the
// main screen keeps it after its first snapshot (malloc's own overhead and
// the list's spare capacity included).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "app/benchmarks/main_screen_benchmark_support.h"

namespace {

using namespace tessivar;
using app::benchmarks::kSessionSize;

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // arena chunks and mmapped chunks
}

void BM_SessionRecordMemory(benchmark::State& bench) {
  const plugins::ChangeSnapshot snapshot = app::benchmarks::addedRecords(kSessionSize);
  app::benchmarks::SessionScreen screen;
  double bytes = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    screen.show();
    const std::size_t before = heapInUse();
    bench.ResumeTiming();
    screen.deliver(snapshot);
    bytes = static_cast<double>(heapInUse()) - static_cast<double>(before);
  }
  const auto& list = screen.state->sessionRecords;
  bench.counters["bytes_per_record"] = bytes / static_cast<double>(list.size());
  bench.counters["sizeof_record"] = static_cast<double>(sizeof(app::SessionRecord));
  bench.counters["capacity_per_record"] =
      static_cast<double>(list.capacity()) / static_cast<double>(list.size());
  bench.SetLabel("heap held by the list after a first snapshot of 100,000 records");
}
BENCHMARK(BM_SessionRecordMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
