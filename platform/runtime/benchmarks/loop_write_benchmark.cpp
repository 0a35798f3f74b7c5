// The loop writing 100,000 timing frames of 39 bytes to a loopback peer that
// reads them all: how many frames a second, and the most bytes queued at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/runtime/tcp.h"
#include "platform/runtime/tests/peer_socket.h"

namespace tessivar::runtime {
namespace {

using namespace std::chrono_literals;
namespace peer = testing;

// Each iteration writes 100,000 × 39 = 3,900,000 bytes.
constexpr int kFrames = 100'000;
constexpr std::string_view kFrame = "TN  123   45  1 12:34:56.78900 00001\t\r\n";
// Keeps the byte count used for the expected total in step with the frame's text.
static_assert(kFrame.size() == 39);

// Reads everything on a thread of its own, posting to the loop after each
// read so runUntil looks at the count again.
class CountingReader {
 public:
  // The thread starts in the initializer, so it sees stop_ and received_ only because they are
  // declared, and so built, before thread_.
  CountingReader(EventLoop& loop, peer::PeerHandle handle)
      : thread_([this, &loop, handle] {
          char buffer[65536];
          while (!stop_) {
            // A short wait with a timeout, so stop_ is checked again even when nothing arrives.
            if (!peer::waitReadable(handle, 20)) {
              continue;
            }
            const long n = peer::receiveSome(handle, buffer, sizeof buffer);
            // Zero or less means the peer closed or failed, and the thread ends.
            if (n <= 0) {
              return;
            }
            received_ += static_cast<std::size_t>(n);
            // The empty task only wakes the loop so runUntil tests its condition again.
            loop.post([] {});
          }
        }) {}
  ~CountingReader() {
    // The thread is stopped and joined here, before the peer handle is closed after the block.
    stop_ = true;
    thread_.join();
  }
  std::size_t received() const { return received_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

void WriteFramesToLoopbackPeer(benchmark::State& state) {
  auto loop = makeEventLoop();
  std::shared_ptr<TcpServer> server;
  listenTcp(*loop, "127.0.0.1", 0, [&](ListenResult result) {
    if (auto* s = std::get_if<std::shared_ptr<TcpServer>>(&result)) {
      server = *s;
    }
  });
  // Port 0 lets the system pick a free port, which server->port() then reports.
  loop->runUntil([&] { return server != nullptr; }, 10s);
  if (!server) {
    state.SkipWithError("no loopback server");
    return;
  }
  std::shared_ptr<TcpConnection> connection;
  server->acceptConnections([&](std::shared_ptr<TcpConnection> c) { connection = c; });
  const peer::PeerHandle handle = peer::connectLoopback(server->port(), 0);
  loop->runUntil([&] { return connection != nullptr; }, 10s);
  if (!connection) {
    state.SkipWithError("no accepted connection");
    return;
  }
  std::size_t mostQueued = 0;
  std::size_t expected = 0;
  {
    CountingReader reader(*loop, handle);
    for (auto _ : state) {
      for (int i = 0; i < kFrames; ++i) {
        connection->write(kFrame);
        // Sampled after every write, and the largest value across all iterations is kept.
        mostQueued = std::max(mostQueued, connection->queuedBytes());
      }
      // Cumulative, since received_ never resets: after two iterations the reader must have
      // 7,800,000 bytes.
      expected += kFrames * kFrame.size();
      // A false result is taken as the peer not receiving every byte within 60 seconds.
      if (!loop->runUntil([&] { return reader.received() == expected; }, 60s)) {
        state.SkipWithError("the peer did not receive every frame");
        break;
      }
    }
  }
  connection->close();
  peer::closePeer(handle);
  // kIsRate divides by elapsed time, here wall-clock time because of UseRealTime.
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
  state.counters["max_queued_bytes"] = static_cast<double>(mostQueued);
}

BENCHMARK(WriteFramesToLoopbackPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessivar::runtime
