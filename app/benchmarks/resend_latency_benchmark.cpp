// How long a "#RT " request takes from the peer's send to the reply's arrival
// at the peer, with a session of 100,000 records. The search is linear, so a
// request for the first record is the best case and one for the last the
// worst.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/benchmarks/main_screen_benchmark_support.h"

namespace {

using namespace tessivar;
using app::benchmarks::kSessionSize;
using Clock = std::chrono::steady_clock;

// Zero-pads inSqn to four digits and chN to two, then ends with tab, CR and LF. Record 99,999
// gives "#RT 9999 10\t\r\n" and record 0 gives "#RT 0000 01\t\r\n".
std::string requestFor(std::int64_t record) {
  char text[32];
  std::snprintf(text, sizeof text, "#RT %04lld %02lld\t\r\n",
                static_cast<long long>(app::benchmarks::inSqnOf(record)),
                static_cast<long long>(app::benchmarks::chNOf(record)));
  return text;
}

// Takes a sorted copy and truncates the rank. For 2,000 values at 0.99 the rank is 0.99 × 1,999 =
// 1,979.01, so index 1,979.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[rank];
}

void BM_ResendRoundTrip(benchmark::State& bench) {
  // Argument 0 asks for record 0, the front of the linear search. Any other argument asks for
  // record 99,999, its end.
  const std::int64_t record = bench.range(0) == 0 ? 0 : kSessionSize - 1;
  app::benchmarks::SessionScreen screen;
  screen.show();
  screen.deliver(app::benchmarks::addedRecords(kSessionSize));
  // No connect-time frames: only the replies reach the peer.
  screen.state->sendOnlyNewTimesOnConnect = true;
  screen.state->socketStartListen();
  // serverSocket stays null while the bind is pending, so this waits until the link actually
  // listens.
  if (!screen.tester.waitUntil([] { return app::serverSocket != nullptr; })) {
    bench.SkipWithError("the timing link did not start");
    return;
  }
  runtime::testing::TestPeer peer(screen.tester.eventLoop(), app::serverSocket->port());
  peer.startReading();
  const std::uint16_t port = peer.localPort();
  // The accepted connection's remote port must equal this peer's local port. Only then is the wait
  // sure to end on this peer's accept and not on another.
  if (!screen.tester.waitUntil([&] {
        return app::connectedClient && app::connectedClient->connection().remotePort() == port;
      })) {
    bench.SkipWithError("the peer was not accepted");
    return;
  }

  const std::string request = requestFor(record);
  // Times rise with i, so after the first snapshot's sort the entry at index `record` is the
  // requested record. Its frame's size is therefore the reply's size.
  const std::size_t replySize =
      screen.state->sessionRecords[static_cast<std::size_t>(record)].corvaneFrame->size();
  std::vector<double> roundTrips;
  for (auto _ : bench) {
    // receivedSize is cumulative over all iterations, so the goal is the current total plus one
    // reply.
    const std::size_t expected = peer.receivedSize() + replySize;
    const auto sent = Clock::now();
    peer.send(request);
    if (!screen.tester.waitUntil([&] { return peer.receivedSize() >= expected; })) {
      bench.SkipWithError("no reply");
      return;
    }
    const std::chrono::duration<double> took = Clock::now() - sent;
    roundTrips.push_back(took.count());
    // UseManualTime makes this measured round trip the iteration's time, in place of the loop's
    // own timing.
    bench.SetIterationTime(took.count());
  }
  bench.counters["p50_us"] = percentile(roundTrips, 0.50) * 1e6;
  bench.counters["p99_us"] = percentile(roundTrips, 0.99) * 1e6;
  bench.counters["records"] = static_cast<double>(screen.state->sessionRecords.size());
  bench.SetLabel(record == 0 ? "first record" : "last record");
}
BENCHMARK(BM_ResendRoundTrip)
    ->ArgName("last")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
