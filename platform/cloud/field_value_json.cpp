/*
 * Converts between Firestore's REST value objects and FieldValue in both directions. Decoding
 * enters through decodeValue or decodeFields at depth 1; decodeValueAt reads the single kind tag
 * and recurses for arrays and maps, each level one deeper, while decodeFieldsAt prefixes a failing
 * field's name to the error. Every malformed input ends in a DecodeError raised through fail.
 * Encoding visits the variant and writes the tagged forms the decoder reads, integers as decimal
 * strings and non-finite doubles as the strings NaN, Infinity and -Infinity.
 */
#include "platform/cloud/field_value_json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessivar::cloud {
namespace {

using nlohmann::json;

// Marked noreturn so decoders can end on a fail() call with no return after it, as decodeDouble
// and decodeValueAt do.
[[noreturn]] void fail(const std::string& what) {
  throw DecodeError(what);
}

// The REST API writes int64 as a decimal string; the JSON mapping of
// protocol buffers also allows a plain number, so both are read.
std::int64_t decodeInteger(const json& value) {
  // A JSON number above INT64_MAX is held as unsigned; checking it first stops the conversion
  // below from turning it into a negative number.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail("integerValue out of the signed 64-bit range");
    }
    return value.get<std::int64_t>();
  }
  if (!value.is_string()) {
    fail("integerValue is not a decimal string");
  }
  const auto& text = value.get_ref<const std::string&>();
  std::int64_t result = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, result);
  // "9223372036854775808", one past INT64_MAX, lands here with its own message rather than the
  // generic one below.
  if (ec == std::errc::result_out_of_range) {
    fail("integerValue \"" + text + "\" is out of the signed 64-bit range");
  }
  // Rejects trailing text ("12abc" stops at 'a', so ptr != end), the empty string and a leading
  // plus, so only an optional minus followed by digits passes.
  if (ec != std::errc() || ptr != end || text.empty() || text.front() == '+') {
    fail("integerValue \"" + text + "\" is not a decimal integer");
  }
  return result;
}

// Doubles are JSON numbers, except NaN and the infinities, which are strings.
double decodeDouble(const json& value) {
  // Any JSON number, integral ones included, is accepted: 12 reads as 12.0.
  if (value.is_number()) {
    return value.get<double>();
  }
  // Only these three exact spellings are taken; a numeric string such as "12.5" falls through to
  // the failure.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "NaN")
      return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity")
      return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
      return -std::numeric_limits<double>::infinity();
  }
  fail("doubleValue is not a number");
}

// Returns a reference into `value`, so it lives only as long as that JSON; each caller copies it
// into a FieldValue at once.
const std::string& decodeString(const json& value, const char* tag) {
  if (!value.is_string()) {
    fail(std::string(tag) + " is not a string");
  }
  return value.get_ref<const std::string&>();
}

// The inverse of decodeDouble's string cases, since JSON numbers cannot hold NaN or the
// infinities.
json encodeDouble(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

// Declared ahead because map values recurse into it from decodeValueAt.
FieldMap decodeFieldsAt(const json& fields, int depth);

// `depth` counts the value itself: 1 for a field of a document.
FieldValue decodeValueAt(const json& value, int depth) {
  // With a document's field at 1, a value nested 64 levels passes and the 65th level fails before
  // recursing any further.
  if (depth > kMaxValueDepth) {
    fail("values are nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
  }
  // Exactly one key, so both {} and {"stringValue":"a","integerValue":"1"} fail.
  if (!value.is_object() || value.size() != 1) {
    fail("a field value must be an object with exactly one kind tag");
  }
  auto entry = value.begin();
  const std::string& tag = entry.key();
  const json& inner = entry.value();
  // The content of a nullValue entry is not examined.
  if (tag == "nullValue") {
    return nullptr;
  }
  if (tag == "booleanValue") {
    if (!inner.is_boolean())
      fail("booleanValue is not a boolean");
    return inner.get<bool>();
  }
  if (tag == "integerValue")
    return decodeInteger(inner);
  if (tag == "doubleValue")
    return decodeDouble(inner);
  if (tag == "stringValue")
    return decodeString(inner, "stringValue");
  if (tag == "timestampValue")
    return Timestamp{decodeString(inner, "timestampValue")};
  if (tag == "bytesValue")
    return Bytes{decodeString(inner, "bytesValue")};
  if (tag == "referenceValue")
    return Reference{decodeString(inner, "referenceValue")};
  // A missing latitude or longitude stays 0; a present one goes through decodeDouble, so it may
  // also be NaN or an infinity in string form.
  if (tag == "geoPointValue") {
    if (!inner.is_object())
      fail("geoPointValue is not an object");
    GeoPoint point;
    if (auto it = inner.find("latitude"); it != inner.end())
      point.latitude = decodeDouble(*it);
    if (auto it = inner.find("longitude"); it != inner.end())
      point.longitude = decodeDouble(*it);
    return point;
  }
  // An absent values key gives an empty array; each element is decoded one level deeper, and an
  // element's error carries no index.
  if (tag == "arrayValue") {
    if (!inner.is_object())
      fail("arrayValue is not an object");
    FieldArray values;
    if (auto it = inner.find("values"); it != inner.end()) {
      if (!it->is_array())
        fail("arrayValue.values is not an array");
      for (const auto& element : *it)
        values.push_back(decodeValueAt(element, depth + 1));
    }
    return values;
  }
  // An absent fields key gives an empty map; otherwise the fields are decoded one level deeper.
  if (tag == "mapValue") {
    if (!inner.is_object())
      fail("mapValue is not an object");
    auto it = inner.find("fields");
    return it == inner.end() ? FieldMap{} : decodeFieldsAt(*it, depth + 1);
  }
  // Reached by any tag none of the checks above matched.
  fail("unknown field value kind \"" + tag + "\"");
}

// Each failing field's name is prefixed, one prefix per map level, so a nested failure reads field
// "a": field "b": followed by the inner message.
FieldMap decodeFieldsAt(const json& fields, int depth) {
  if (!fields.is_object()) {
    fail("fields is not an object");
  }
  FieldMap result;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    try {
      result.emplace(it.key(), decodeValueAt(it.value(), depth));
    } catch (const DecodeError& error) {
      fail("field \"" + it.key() + "\": " + error.what());
    }
  }
  return result;
}

}  // namespace

// Public entries start at depth 1, the level of a document's own field.
FieldValue decodeValue(const json& value) {
  return decodeValueAt(value, 1);
}

FieldMap decodeFields(const json& fields) {
  return decodeFieldsAt(fields, 1);
}

json encodeValue(const FieldValue& value) {
  struct Encoder {
    json operator()(std::nullptr_t) const { return {{"nullValue", nullptr}}; }
    json operator()(bool v) const { return {{"booleanValue", v}}; }
    // Integers go out as decimal strings, the form decodeInteger reads back.
    json operator()(std::int64_t v) const { return {{"integerValue", std::to_string(v)}}; }
    json operator()(double v) const { return {{"doubleValue", encodeDouble(v)}}; }
    json operator()(const std::string& v) const { return {{"stringValue", v}}; }
    json operator()(const Timestamp& v) const { return {{"timestampValue", v.rfc3339}}; }
    json operator()(const Bytes& v) const { return {{"bytesValue", v.base64}}; }
    json operator()(const Reference& v) const { return {{"referenceValue", v.documentName}}; }
    json operator()(const GeoPoint& v) const {
      return {{"geoPointValue",
               {{"latitude", encodeDouble(v.latitude)}, {"longitude", encodeDouble(v.longitude)}}}};
    }
    json operator()(const FieldArray& v) const {
      // Starting from json::array() writes values:[] for an empty array; a default json would be
      // null, which decoding rejects as not an array.
      json values = json::array();
      for (const auto& element : v)
        values.push_back(encodeValue(element));
      return {{"arrayValue", {{"values", std::move(values)}}}};
    }
    json operator()(const FieldMap& v) const {
      return {{"mapValue", {{"fields", encodeFields(v)}}}};
    }
  };
  return std::visit(Encoder{}, value.storage());
}

json encodeFields(const FieldMap& fields) {
  // json::object() makes an empty map encode as {} rather than null, which decodeFieldsAt would
  // reject.
  json result = json::object();
  for (const auto& [name, value] : fields)
    result[name] = encodeValue(value);
  return result;
}

}  // namespace tessivar::cloud
