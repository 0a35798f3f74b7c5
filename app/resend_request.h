// The timing program's "#RT " request for one record again: "#RT ", the
// sequence number in bytes 5-8, any byte, the channel in bytes 10-11; at
// least 14 bytes in one received chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessivar::app {

struct ResendRequest {
  std::int64_t inSqn;
  std::int64_t chN;
};

// None for a chunk that is not a request or whose fields cannot be read.
std::optional<ResendRequest> parseResendRequest(std::span<const std::uint8_t> chunk);

// One field: white space (bytes 9-13, 32, 133, 160) dropped at both ends, then
// an optional sign and decimal digits, or 0x/0X and hexadecimal digits.
std::optional<std::int64_t> parseRequestField(std::span<const std::uint8_t> field);

}  // namespace tessivar::app
