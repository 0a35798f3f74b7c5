// The framing of a listen channel's answers: a stream of chunks, each its
// length in decimal, a line feed and that many UTF-16 code units of UTF-8
// text (the length counts as a browser's string length does, not bytes); a
// chunk's text is a JSON array of [array id, data] pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessivar::cloud {

// A chunk or array that does not have the channel's shape.
class ChannelFramingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the body in pieces split anywhere, also inside a length, a line feed
// or a UTF-8 sequence, and hands out whole chunks, in time linear in the
// bytes it takes.
class ChannelChunkReader {
 public:
  // Chunks longer than this are refused, so a broken server cannot grow
  // memory without end.
  static constexpr std::uint64_t kMaxChunkUnits = 64 * 1024 * 1024;

  // The payloads of the chunks that `bytes` completed, in order. Throws
  // ChannelFramingError; the reader is spent after that.
  std::vector<std::string> feed(std::string_view bytes);

  // Bytes of a chunk not yet complete.
  std::size_t pendingBytes() const { return buffer_.size() - read_; }

 private:
  bool readLength();
  bool readPayload(std::vector<std::string>& out);

  std::string buffer_;
  std::size_t read_ = 0;  // bytes of buffer_ taken already
  bool haveLength_ = false;
  std::uint64_t length_ = 0;      // in UTF-16 units
  std::size_t scannedBytes_ = 0;  // of the payload (from read_), up to a character boundary
  std::uint64_t scannedUnits_ = 0;
};

struct ChannelArray {
  std::int64_t id;
  nlohmann::json data;
};

// The [id, data] pairs of one chunk. Throws ChannelFramingError.
std::vector<ChannelArray> parseChannelArrays(const std::string& payload);

}  // namespace tessivar::cloud
