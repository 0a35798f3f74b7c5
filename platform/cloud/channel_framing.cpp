#include "platform/cloud/channel_framing.h"

namespace tessivar::cloud {
namespace {

// Bytes of the UTF-8 sequence that `lead` starts and the UTF-16 units the
// character takes; {0, 0} for a byte no sequence starts with.
struct Sequence {
  std::size_t bytes;
  std::uint64_t units;
};

Sequence sequenceOf(unsigned char lead) {
  if (lead < 0x80)
    return {1, 1};
  if (lead >= 0xC2 && lead < 0xE0)
    return {2, 1};
  if (lead >= 0xE0 && lead < 0xF0)
    return {3, 1};
  if (lead >= 0xF0 && lead < 0xF5)
    return {4, 2};  // outside the BMP: a surrogate pair
  return {0, 0};
}

constexpr std::size_t kMaxLengthDigits = 10;

}  // namespace

std::vector<std::string> ChannelChunkReader::feed(std::string_view bytes) {
  // What was read goes only once it outweighs what is left, so each byte is
  // moved at most about once however the answer is split.
  if (read_ * 2 >= buffer_.size()) {
    buffer_.erase(0, read_);
    read_ = 0;
  }
  buffer_.append(bytes);
  std::vector<std::string> out;
  while (haveLength_ ? readPayload(out) : readLength()) {
  }
  return out;
}

bool ChannelChunkReader::readLength() {
  // Some servers end a payload with a line feed they do not count.
  std::size_t start = buffer_.find_first_not_of("\r\n", read_);
  if (start == std::string::npos) {
    read_ = buffer_.size();
    return false;
  }
  read_ = start;
  std::size_t newline = buffer_.find('\n', start);
  std::size_t digitsEnd = newline == std::string::npos ? buffer_.size() : newline;
  if (digitsEnd > start && buffer_[digitsEnd - 1] == '\r')
    --digitsEnd;
  if (digitsEnd - start > kMaxLengthDigits)
    throw ChannelFramingError("chunk length has too many digits");
  std::uint64_t length = 0;
  for (std::size_t i = start; i < digitsEnd; ++i) {
    char c = buffer_[i];
    if (c < '0' || c > '9')
      throw ChannelFramingError("chunk length is not a number");
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (newline == std::string::npos)
    return false;
  if (digitsEnd == start)
    throw ChannelFramingError("chunk without a length");
  if (length > kMaxChunkUnits)
    throw ChannelFramingError("chunk longer than " + std::to_string(kMaxChunkUnits) + " units");
  read_ = newline + 1;
  haveLength_ = true;
  length_ = length;
  scannedBytes_ = 0;
  scannedUnits_ = 0;
  return true;
}

bool ChannelChunkReader::readPayload(std::vector<std::string>& out) {
  const std::size_t available = buffer_.size() - read_;
  const char* payload = buffer_.data() + read_;
  while (scannedUnits_ < length_) {
    if (scannedBytes_ >= available)
      return false;
    Sequence sequence = sequenceOf(static_cast<unsigned char>(payload[scannedBytes_]));
    if (sequence.bytes == 0)
      throw ChannelFramingError("chunk is not UTF-8");
    if (scannedBytes_ + sequence.bytes > available)
      return false;  // the rest of the character comes with the next piece
    for (std::size_t i = 1; i < sequence.bytes; ++i) {
      if ((static_cast<unsigned char>(payload[scannedBytes_ + i]) & 0xC0) != 0x80)
        throw ChannelFramingError("chunk is not UTF-8");
    }
    if (scannedUnits_ + sequence.units > length_)
      throw ChannelFramingError("chunk length ends inside a character");
    scannedBytes_ += sequence.bytes;
    scannedUnits_ += sequence.units;
  }
  out.emplace_back(payload, scannedBytes_);
  read_ += scannedBytes_;
  haveLength_ = false;
  return true;
}

std::vector<ChannelArray> parseChannelArrays(const std::string& payload) {
  nlohmann::json batch = nlohmann::json::parse(payload, nullptr, false);
  if (!batch.is_array())
    throw ChannelFramingError("chunk is not a JSON array");
  std::vector<ChannelArray> arrays;
  for (auto& element : batch) {
    if (!element.is_array() || element.size() != 2 || !element[0].is_number_integer())
      throw ChannelFramingError("chunk element is not an [id, data] pair");
    arrays.push_back({element[0].get<std::int64_t>(), std::move(element[1])});
  }
  return arrays;
}

}  // namespace tessivar::cloud
