// The road of the records at the product's listening interval, against an
// emulator of its own: a record written through the REST API until its frame
// is at the peer; what a session costs in reads, idle and per look; and how
// long a 10,000-record session takes to show.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "app/tests/cloud_session_support.h"

namespace {

using namespace tessivar;
using namespace std::chrono_literals;
using app::testing::CloudSession;
using app::testing::recordFrame;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Records written at random moments (0.5 to 2.5 s apart, so at any phase of
// the interval), each timed from the start of its write to its frame's
// arrival at the connected peer.
void BM_RecordToPeer(benchmark::State& bench) {
  constexpr int kRecords = 200;
  CloudSession cloud({.listenInterval = cloud::kListenInterval});
  cloud.signIn();
  cloud.showMainScreen();
  cloud.tester.waitUntil([&] { return cloud.counting.looks > 0; }, 60s);
  cloud.startServer("Only new times");
  auto peer = cloud.connectPeer();

  std::map<std::string, Clock::time_point> writtenAt;  // by frame
  std::vector<double> latencies;
  std::size_t seen = 0;  // bytes of the peer's data already looked at
  auto collectArrivals = [&] {
    const std::string received = peer->received();
    for (std::size_t end; (end = received.find("\r\n", seen)) != std::string::npos;
         seen = end + 2) {
      const auto found = writtenAt.find(received.substr(seen, end + 2 - seen));
      if (found != writtenAt.end()) {
        latencies.push_back(millisecondsSince(found->second));
        writtenAt.erase(found);
      }
    }
    return false;
  };
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> gapMs(500, 2500);
  for (auto _ : bench) {
    for (int i = 0; i < kRecords; ++i) {
      cloud.tester.waitUntil(collectArrivals, std::chrono::milliseconds(gapMs(random)));
      writtenAt[recordFrame(i)] = Clock::now();
      if (!cloud.writeRecord(i)) {
        bench.SkipWithError("the emulator refused a record");
        return;
      }
    }
    cloud.tester.waitUntil(
        [&] {
          collectArrivals();
          return writtenAt.empty();
        },
        60s);
  }
  if (latencies.size() != kRecords) {
    bench.SkipWithError("not every record reached the peer");
    return;
  }
  bench.counters["records"] = kRecords;
  bench.counters["p50_ms"] = percentile(latencies, 0.5);
  bench.counters["p99_ms"] = percentile(latencies, 0.99);
  bench.counters["interval_ms"] = static_cast<double>(cloud::kListenInterval.count());
}
BENCHMARK(BM_RecordToPeer)->Iterations(1)->Unit(benchmark::kSecond);

// A session of `range(0)` records: the first snapshot until the list shows
// it, then the reads of idle looks (no record changes), as the cloud bills
// them: one per document a look returns, one for an empty look.
void BM_SessionReads(benchmark::State& bench) {
  const auto records = static_cast<std::int64_t>(bench.range(0));
  CloudSession cloud({.listenInterval = cloud::kListenInterval});
  cloud.signIn();
  for (std::int64_t i = 0; i < records; ++i) {
    if (!cloud.writeRecord(i)) {
      bench.SkipWithError("the emulator refused a record");
      return;
    }
  }
  double firstSnapshotMs = 0;
  for (auto _ : bench) {
    const auto shown = Clock::now();
    cloud.showMainScreen();
    cloud.tester.waitUntil(
        [&] {
          return cloud.counting.looks > 0 &&
                 cloud.state->sessionRecords.size() == static_cast<std::size_t>(records);
        },
        300s);
    cloud.tester.pump();  // the frame that shows the list
    firstSnapshotMs = millisecondsSince(shown);
  }
  if (cloud.state->sessionRecords.size() != static_cast<std::size_t>(records)) {
    bench.SkipWithError("the first snapshot did not come");
    return;
  }
  // Twelve complete looks (about a minute), each costing its reads.
  constexpr std::int64_t kIdleLooks = 12;
  cloud.counting.looks = 0;
  cloud.counting.reads = 0;
  const auto idleStart = Clock::now();
  cloud.tester.waitUntil([&] { return cloud.counting.looks == kIdleLooks; }, 300s);
  const double idleSeconds = millisecondsSince(idleStart) / 1000;
  const auto looks = static_cast<double>(cloud.counting.looks);
  const auto reads = static_cast<double>(cloud.counting.reads);
  bench.counters["records"] = static_cast<double>(records);
  bench.counters["first_snapshot_ms"] = firstSnapshotMs;
  bench.counters["reads_per_look"] = looks > 0 ? reads / looks : 0;
  bench.counters["looks_per_hour"] = looks * 3600 / idleSeconds;
  bench.counters["reads_per_idle_hour"] = reads * 3600 / idleSeconds;
}
BENCHMARK(BM_SessionReads)
    ->Arg(0)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
