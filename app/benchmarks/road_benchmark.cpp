// The road of the records against an emulator of its own, listened to both
// ways in one run: over the Listen stream (the product's default) and by
// polling at the product's interval. A record written through the REST API
// until its frame is at the peer; what a session costs in reads, idle and per
// look or change; and how long a 10,000-record session takes to show.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "app/tests/cloud_session_support.h"

namespace {

using namespace tessivar;
using namespace std::chrono_literals;
using app::testing::CloudSession;
using app::testing::CloudSessionSetup;
using app::testing::recordFrame;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first argument: 1 listens as the product does by default (the stream),
// 0 polls. Either way a poll waits the product's interval.
CloudSessionSetup setupFor(const benchmark::State& bench) {
  const bool stream = bench.range(0) == 1;
  return {.emulatorArguments = {},
          .listenInterval = cloud::kListenInterval,
          .transport = stream ? cloud::ListenTransport::Auto : cloud::ListenTransport::Polling};
}

// Reads billed to the program so far, however it listens: the pages its
// looks listed, and what the emulator billed its Listen stream.
std::int64_t billedReads(CloudSession& cloud) {
  return cloud.counting.reads + cloud.admin->listenReads();
}

bool waitForFirstSnapshot(CloudSession& cloud) {
  return cloud.tester.waitUntil([&] { return cloud.state->showsSession(); }, 300s);
}

// Records written at random moments (0.5 to 2.5 s apart, so at any phase of
// a poll's interval), each timed from the start of its write to its frame's
// arrival at the connected peer.
void BM_RecordToPeer(benchmark::State& bench) {
  constexpr int kRecords = 200;
  CloudSession cloud(setupFor(bench));
  cloud.signIn();
  cloud.showMainScreen();
  if (!waitForFirstSnapshot(cloud)) {
    bench.SkipWithError("the first snapshot did not come");
    return;
  }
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
  const std::int64_t readsBefore = billedReads(cloud);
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
  bench.counters["reads_per_record"] =
      static_cast<double>(billedReads(cloud) - readsBefore) / kRecords;
  bench.counters["interval_ms"] = static_cast<double>(cloud::kListenInterval.count());
}
BENCHMARK(BM_RecordToPeer)
    ->ArgName("stream")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

constexpr std::int64_t kShows = 5;

// A session of `range(1)` records: the first snapshot until the list shows
// it, at each show of the screen; the reads billed over two idle minutes (no
// record changes), and for each complete look among them; then the reads of
// a burst of new records, per change when no look billed them.
void BM_SessionReads(benchmark::State& bench) {
  const auto records = static_cast<std::int64_t>(bench.range(1));
  CloudSession cloud(setupFor(bench));
  cloud.signIn();
  for (std::int64_t i = 0; i < records; ++i) {
    if (!cloud.writeRecord(i)) {
      bench.SkipWithError("the emulator refused a record");
      return;
    }
  }
  // Shown kShows times, left in between (its feed ends): the first show of
  // the session in the program's life is slower than the later ones and
  // noisy, so their median is given too.
  std::vector<double> shows;  // ms until the list showed the session
  for (auto _ : bench) {
    if (!shows.empty()) {
      cloud.tester.show(ui::Widget(ui::Text{.text = "elsewhere"}));
    }
    const auto shown = Clock::now();
    cloud.showMainScreen();
    waitForFirstSnapshot(cloud);
    cloud.tester.pump();  // the frame that shows the list
    shows.push_back(millisecondsSince(shown));
  }
  if (!cloud.state->showsSession() ||
      cloud.state->sessionRecords.size() != static_cast<std::size_t>(records)) {
    bench.SkipWithError("the first snapshot did not come");
    return;
  }

  // The reads at the end of each look, so that a look's cost is taken from
  // complete looks only (the window's edges cut looks).
  constexpr auto kIdle = 120s;
  const auto idleStart = Clock::now();
  const std::int64_t idleReadsBefore = billedReads(cloud);
  std::int64_t looksSeen = cloud.counting.looks;
  std::vector<std::int64_t> readsAtLookEnds;
  cloud.tester.waitUntil(
      [&] {
        if (cloud.counting.looks != looksSeen) {
          looksSeen = cloud.counting.looks;
          readsAtLookEnds.push_back(cloud.counting.reads);
        }
        return false;
      },
      kIdle);
  const double idleSeconds = millisecondsSince(idleStart) / 1000;
  const auto idleReads = static_cast<double>(billedReads(cloud) - idleReadsBefore);

  constexpr std::int64_t kChanges = 10;
  const std::int64_t changeReadsBefore = billedReads(cloud);
  const std::int64_t changeLooksBefore = cloud.counting.looks;
  for (std::int64_t i = records; i < records + kChanges; ++i) {
    if (!cloud.writeRecord(i)) {
      bench.SkipWithError("the emulator refused a record");
      return;
    }
  }
  if (!cloud.tester.waitUntil(
          [&] {
            return cloud.state->sessionRecords.size() ==
                   static_cast<std::size_t>(records + kChanges);
          },
          60s)) {
    bench.SkipWithError("the new records did not arrive");
    return;
  }
  const auto changeReads = static_cast<double>(billedReads(cloud) - changeReadsBefore);

  bench.counters["records"] = static_cast<double>(records);
  bench.counters["first_snapshot_ms"] = shows.front();
  bench.counters["first_snapshot_p50_ms"] = percentile(shows, 0.5);
  bench.counters["reads_per_idle_hour"] = idleReads * 3600 / idleSeconds;
  if (readsAtLookEnds.size() >= 2) {
    bench.counters["looks_per_hour"] =
        static_cast<double>(readsAtLookEnds.size()) * 3600 / idleSeconds;
    bench.counters["reads_per_look"] =
        static_cast<double>(readsAtLookEnds.back() - readsAtLookEnds.front()) /
        static_cast<double>(readsAtLookEnds.size() - 1);
  }
  if (cloud.counting.looks == changeLooksBefore) {
    bench.counters["reads_per_change"] = changeReads / kChanges;
  }
}
BENCHMARK(BM_SessionReads)
    ->ArgNames({"stream", "records"})
    ->ArgsProduct({{1, 0}, {0, 1'000, 10'000}})
    ->Iterations(kShows)
    ->Unit(benchmark::kMillisecond);

}  // namespace
