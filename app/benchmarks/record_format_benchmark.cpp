// How many frames and CSV rows the record model formats per second.
#include <benchmark/benchmark.h>

#include "app/custom_class.h"
#include "app/main_screen_csv.h"

namespace {

using tessivar::app::TimeRecord;

// msgCmd is 0, so every frame gets built. bib runs 100 to 999, chN 0 to 7 and inSqn 0 to 9,999,
// and time grows by 137 per call. The first record therefore reads 12:34:56.78900 on day 00000,
// and each iteration formats a different record.
TimeRecord sampleRecord(std::int64_t i) {
  return TimeRecord{"doc", 0, 100 + i % 900, i % 8, i % 10'000, 452'967'890 + i * 137};
}

void BM_Frame(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) {
    auto frame = tessivar::app::SessionRecord::convertRecordToCorvaneProtocol(sampleRecord(i++));
    benchmark::DoNotOptimize(frame);
  }
  // Counts one item per iteration, so the reported rate is frames, or rows, per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Frame);

void BM_CsvRow(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) {
    auto row = tessivar::app::convertDocToCsv(sampleRecord(i++));
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CsvRow);

}  // namespace
