// Whatever JSON a server sends, decoding gives a value or a DecodeError; and a
// value that decoded encodes to JSON that decodes to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/cloud/field_value_json.h"

namespace {

void checkRoundTrip(const tessivar::cloud::FieldValue& value) {
  const nlohmann::json encoded = tessivar::cloud::encodeValue(value);
  // Compared as encodings: NaN never equals itself as a double.
  if (tessivar::cloud::encodeValue(tessivar::cloud::decodeValue(encoded)) != encoded) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json input = nlohmann::json::parse(data, data + size, nullptr, false);
  if (input.is_discarded()) {
    return 0;
  }
  try {
    checkRoundTrip(tessivar::cloud::decodeValue(input));
  } catch (const tessivar::cloud::DecodeError&) {
  }
  try {
    checkRoundTrip(tessivar::cloud::decodeFields(input));
  } catch (const tessivar::cloud::DecodeError&) {
  }
  return 0;
}
