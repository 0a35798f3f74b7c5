/*
 * Maps the FieldValue's active variant alternative, by index, to its Firestore tag name.
 */
#include "platform/cloud/field_value.h"

namespace tessivar::cloud {

std::string_view FieldValue::kindName() const {
  static constexpr std::string_view kNames[] = {
      "nullValue",     "booleanValue",   "integerValue", "doubleValue",
      "stringValue",   "timestampValue", "bytesValue",   "referenceValue",
      "geoPointValue", "arrayValue",     "mapValue",
  };
  // Checks only the count; the names must also follow Storage's order, so index 2, std::int64_t,
  // reads "integerValue".
  static_assert(std::size(kNames) == std::variant_size_v<Storage>);
  return kNames[storage_.index()];
}

}  // namespace tessivar::cloud
