#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessivar::emulator {

// The WebChannel framing of the Listen channel.

// Length as the channel counts it: UTF-16 code units of the decoded text.
std::size_t utf16_length(std::string_view utf8);

// One chunk: the length of `payload` in decimal, a line feed, the payload.
std::string frame_chunk(std::string_view payload);

// The messages of a forward body,
// "count=N&ofs=K&req0___data__=...&req1___data__=...", an optional
// "headers=..." among them.
struct ForwardMaps {
  std::int64_t first_id = 0;      // ofs: the id of the first message
  std::vector<std::string> data;  // each message's text, in order
};

// The maps, or why the body is not a forward body.
std::variant<ForwardMaps, std::string> parse_forward_maps(std::string_view body);

}  // namespace tessivar::emulator
