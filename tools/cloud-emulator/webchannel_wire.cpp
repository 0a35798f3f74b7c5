#include "tools/cloud-emulator/webchannel_wire.h"

#include <charconv>
#include <limits>

#include "tools/cloud-emulator/http_json.h"

namespace tessivar::emulator {
namespace {

constexpr std::int64_t kMaxMapsPerBody = 1000;
// The most maps a body may hold, with count, ofs and headers beside them.
static_assert(kMaxMapsPerBody + 3 <= static_cast<std::int64_t>(kMaxFormFields));

bool read_number(const std::string& text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    // Every code point but continuation bytes starts a unit; four-byte
    // sequences lie beyond the basic plane and take a surrogate pair.
    if ((c & 0xC0) != 0x80) {
      units += (c >= 0xF0) ? 2 : 1;
    }
  }
  return units;
}

std::string frame_chunk(std::string_view payload) {
  return std::to_string(utf16_length(payload)) + "\n" + std::string(payload);
}

std::variant<ForwardMaps, std::string> parse_forward_maps(std::string_view body) {
  std::optional<httplib::Params> parsed = parse_form_pairs(body);
  if (!parsed) {
    return "The body holds more than " + std::to_string(kMaxFormFields) + " fields.";
  }
  httplib::Params& pairs = *parsed;
  auto single = [&pairs](const std::string& name) -> std::string* {
    auto found = pairs.find(name);
    return found == pairs.end() ? nullptr : &found->second;
  };
  ForwardMaps maps;
  std::int64_t count = 0;
  if (const std::string* text = single("count")) {
    if (!read_number(*text, count) || count > kMaxMapsPerBody) {
      return std::string("count must be a number of messages from 0 to ") +
             std::to_string(kMaxMapsPerBody) + ".";
    }
  }
  if (const std::string* text = single("ofs")) {
    if (!read_number(*text, maps.first_id) ||
        maps.first_id > std::numeric_limits<std::int32_t>::max()) {
      return std::string("ofs must be a message id.");
    }
  } else if (count > 0) {
    return std::string("ofs is missing.");
  }
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "req" + std::to_string(i) + "___data__";
    std::string* data = single(name);
    if (data == nullptr) {
      return name + " is missing.";
    }
    maps.data.push_back(std::move(*data));
  }
  return maps;
}

}  // namespace tessivar::emulator
