// How long the channel reader takes over answers of many tiny chunks ("1\n["
// repeated): the whole answer in one piece, as a handshake's body comes, and
// in pieces of 16 KiB, as a streamed GET hands them out. The time per byte
// should not grow with the answer's size.
#include <benchmark/benchmark.h>

#include "platform/cloud/channel_framing.h"

namespace tessivar::cloud {
namespace {

std::string tinyChunks(std::size_t bytes) {
  std::string stream;
  stream.reserve(bytes);
  while (stream.size() + 3 <= bytes)
    stream += "1\n[";
  return stream;
}

void BM_TinyChunks(benchmark::State& bench) {
  const std::size_t mebibytes = static_cast<std::size_t>(bench.range(0));
  const std::size_t pieceSize = static_cast<std::size_t>(bench.range(1));
  const std::string stream = tinyChunks(mebibytes << 20);
  std::size_t chunks = 0;
  for (auto _ : bench) {
    ChannelChunkReader reader;
    chunks = 0;
    for (std::size_t at = 0; at < stream.size(); at += pieceSize)
      chunks += reader.feed(std::string_view(stream).substr(at, pieceSize)).size();
  }
  if (chunks != stream.size() / 3) {
    bench.SkipWithError("not every chunk came out");
    return;
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * bench.iterations());
  bench.counters["chunks"] = static_cast<double>(chunks);
}
// The second argument is the piece size (2^40: the whole answer in one piece).
void pieceSizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t mebibytes : {1, 2, 4, 8})
    b->Args({mebibytes, std::int64_t{1} << 40})->Args({mebibytes, 16 * 1024});
}
BENCHMARK(BM_TinyChunks)->Apply(pieceSizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar::cloud
