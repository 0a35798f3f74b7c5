// Firestore's REST encoding of field values ({"integerValue":"12"},
// {"doubleValue":12.0}, ...) to and from FieldValue, with every kind kept.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cloud/field_value.h"

namespace tessivar::cloud {

// A value or document that does not have the shape the REST API gives.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How deeply array and map values may nest. Firestore itself stores at most 20
// levels; the limit keeps a broken or hostile server's answer from
// recursing through the stack (1 MB on Windows).
inline constexpr int kMaxValueDepth = 64;

// Throws DecodeError for an unknown tag, a wrong JSON type, an integer
// outside the signed 64-bit range or values nested deeper than
// kMaxValueDepth.
FieldValue decodeValue(const nlohmann::json& value);
// `fields` is a document's or a map value's "fields" object.
FieldMap decodeFields(const nlohmann::json& fields);

nlohmann::json encodeValue(const FieldValue& value);
nlohmann::json encodeFields(const FieldMap& fields);

}  // namespace tessivar::cloud
