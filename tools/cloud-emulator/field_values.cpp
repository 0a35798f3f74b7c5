/*
 * Checks Firestore REST-encoded field values, parses field paths that may contain backquoted
 * names, and cuts a fields object down to chosen paths. validate_map and validate_value call each
 * other. They carry a dotted location for error text and a nesting depth capped at kMaxDepth.
 * Integer values sent as JSON numbers are rewritten in place as decimal strings. parse_field_path
 * produces the name lists that project_fields consumes, and copy_path walks mapValue.fields one
 * name at a time.
 */
#include "tools/cloud-emulator/field_values.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <regex>

#include "tools/cloud-emulator/api_error.h"

namespace tessivar::emulator {
namespace {

// Firestore's own limit on nesting of maps and arrays.
constexpr int kMaxDepth = 20;

// Each refusal goes through invalid_argument, and the message names the dotted location, such as
// 'a.b[2]'.
[[noreturn]] void reject(const std::string& where, const std::string& why) {
  throw invalid_argument("Invalid value at '" + where + "': " + why);
}

bool is_int64(const std::string& text) {
  std::int64_t value = 0;
  // from_chars refuses a leading '+' and any value outside the int64 range. The end pointer must
  // reach the last character, so "12x" fails.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool is_timestamp(const std::string& text) {
  // Fractional seconds take 1 to 9 digits, and a Z or ±hh:mm offset is required.
  static const std::regex pattern(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2}))");
  return std::regex_match(text, pattern);
}

// Both the standard and the URL-safe alphabets are accepted. '=' may appear only at the end and at
// most twice: "ab==" passes, while "a=b" fails because a plain character follows padding.
bool is_base64(const std::string& text) {
  std::size_t padding = 0;
  for (char c : text) {
    bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '-' || c == '_';
    if (c == '=') {
      ++padding;
    } else if (!plain || padding > 0) {
      return false;
    }
  }
  return padding <= 2;
}

void validate_value(nlohmann::json& value, const std::string& where, int depth, bool in_array);

void validate_map(nlohmann::json& fields, const std::string& where, int depth) {
  if (!fields.is_object()) {
    reject(where, "fields must be an object");
  }
  // Depth counts enclosing maps and arrays, and the top-level fields sit at depth 0. Twenty nested
  // mapValues reach depth 20 and pass; a twenty-first reaches 21 and is refused.
  if (depth > kMaxDepth) {
    reject(where, "maps and arrays nest more than 20 deep");
  }
  for (auto& [name, value] : fields.items()) {
    if (name.empty()) {
      reject(where, "a field name is empty");
    }
    // Top-level names carry no leading dot, so field b inside map a reports 'a.b'.
    validate_value(value, where.empty() ? name : where + "." + name, depth, false);
  }
}

void validate_value(nlohmann::json& value, const std::string& where, int depth, bool in_array) {
  // The one key is the value's kind.
  if (!value.is_object() || value.size() != 1) {
    reject(where, "a value is an object with exactly one kind, e.g. {\"stringValue\":\"x\"}");
  }
  auto& [kind, content] = *value.items().begin();
  if (kind == "nullValue") {
    // Both JSON null and the enum name "NULL_VALUE" are accepted.
    if (!content.is_null() && content != "NULL_VALUE") {
      reject(where, "nullValue must be null");
    }
  } else if (kind == "booleanValue") {
    if (!content.is_boolean()) {
      reject(where, "booleanValue must be true or false");
    }
  } else if (kind == "integerValue") {
    // The number is rewritten as a string, so 12 is stored as "12". An unsigned number above the
    // int64 maximum becomes its decimal text and then fails is_int64 below.
    if (content.is_number_integer()) {
      content = content.is_number_unsigned() ? std::to_string(content.get<std::uint64_t>())
                                             : std::to_string(content.get<std::int64_t>());
    }
    if (!content.is_string() || !is_int64(content.get<std::string>())) {
      reject(where, "integerValue must be a signed 64-bit integer in decimal");
    }
  } else if (kind == "doubleValue") {
    // Only the three special doubles may arrive as strings. JSON integers pass as numbers.
    bool special = content == "NaN" || content == "Infinity" || content == "-Infinity";
    if (!content.is_number() && !special) {
      reject(where, "doubleValue must be a number");
    }
  } else if (kind == "timestampValue") {
    if (!content.is_string() || !is_timestamp(content.get<std::string>())) {
      reject(where, "timestampValue must be an RFC 3339 time");
    }
  } else if (kind == "stringValue") {
    if (!content.is_string()) {
      reject(where, "stringValue must be a string");
    }
  } else if (kind == "bytesValue") {
    if (!content.is_string() || !is_base64(content.get<std::string>())) {
      reject(where, "bytesValue must be base64");
    }
  } else if (kind == "referenceValue") {
    if (!content.is_string() || content.get<std::string>().rfind("projects/", 0) != 0) {
      reject(where, "referenceValue must be a document name (projects/...)");
    }
  } else if (kind == "geoPointValue") {
    if (!content.is_object()) {
      reject(where, "geoPointValue must be an object");
    }
    for (auto& [name, number] : content.items()) {
      // A key other than latitude or longitude gets limit 0 and is refused. Each coordinate must
      // lie within ±limit, ends included.
      double limit = name == "latitude" ? 90.0 : name == "longitude" ? 180.0 : 0.0;
      if (limit == 0.0 || !number.is_number() || number.get<double>() < -limit ||
          number.get<double>() > limit) {
        reject(where, "geoPointValue holds latitude (-90..90) and longitude (-180..180)");
      }
    }
  } else if (kind == "arrayValue") {
    // in_array is true only for direct elements of an array. An array inside a map inside an array
    // therefore passes, because validate_map resets the flag.
    if (in_array) {
      reject(where, "an array cannot hold another array");
    }
    // The allowed size is 1 when "values" is present and 0 otherwise, so any other key is refused.
    // {} is an empty array.
    if (!content.is_object() || content.size() > (content.contains("values") ? 1u : 0u)) {
      reject(where, "arrayValue must be an object with only \"values\"");
    }
    if (content.contains("values")) {
      auto& values = content["values"];
      if (!values.is_array()) {
        reject(where, "arrayValue.values must be an array");
      }
      // Elements sit one level deeper than the array that holds them.
      if (depth + 1 > kMaxDepth) {
        reject(where, "maps and arrays nest more than 20 deep");
      }
      for (std::size_t i = 0; i < values.size(); ++i) {
        validate_value(values[i], where + "[" + std::to_string(i) + "]", depth + 1, true);
      }
    }
  } else if (kind == "mapValue") {
    // Same shape rule as arrayValue: only "fields" may be present. {} is an empty map.
    if (!content.is_object() || content.size() > (content.contains("fields") ? 1u : 0u)) {
      reject(where, "mapValue must be an object with only \"fields\"");
    }
    if (content.contains("fields")) {
      validate_map(content["fields"], where, depth + 1);
    }
  } else {
    reject(where, "unknown value kind \"" + kind + "\"");
  }
}

}  // namespace

void validate_fields(nlohmann::json& fields) {
  validate_map(fields, "", 0);
}

// A backquote opens a quoted name only at the start of a segment. Inside the quotes a backslash
// copies the next character literally, and after the closing backquote only a dot may follow. For
// example, "`a.b`.c" gives ["a.b", "c"]. "a..b", a trailing dot, an empty name and an unclosed
// quote all throw.
std::vector<std::string> parse_field_path(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  bool quoted = false;
  bool was_quoted = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (quoted) {
      if (c == '\\' && i + 1 < path.size()) {
        name += path[++i];
      } else if (c == '`') {
        quoted = false;
      } else {
        name += c;
      }
    } else if (c == '`' && name.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == '.') {
      if (name.empty()) {
        throw invalid_argument("Invalid field path: \"" + path + "\"");
      }
      names.push_back(name);
      name.clear();
      was_quoted = false;
    } else if (was_quoted) {
      throw invalid_argument("Invalid field path: \"" + path + "\"");
    } else {
      name += c;
    }
  }
  if (quoted || name.empty()) {
    throw invalid_argument("Invalid field path: \"" + path + "\"");
  }
  names.push_back(name);
  return names;
}

namespace {

// Copies fields[names...] into out, creating the maps on the way.
void copy_path(const nlohmann::json& fields, const std::vector<std::string>& names, std::size_t at,
               nlohmann::json& out) {
  auto found = fields.find(names[at]);
  if (found == fields.end()) {
    return;
  }
  // At the last name the whole encoded value is copied, whatever its kind.
  if (at + 1 == names.size()) {
    out[names[at]] = *found;
    return;
  }
  // A name in the middle of a path must hold a mapValue with fields; otherwise the path selects
  // nothing.
  auto map = found->find("mapValue");
  if (map == found->end() || !map->contains("fields")) {
    return;
  }
  nlohmann::json& target = out[names[at]];
  // An earlier path with the same prefix may already have built this map, and it is reused. As a
  // result a.b and a.c merge into one a.
  if (!target.is_object() || !target.contains("mapValue")) {
    target = {{"mapValue", {{"fields", nlohmann::json::object()}}}};
  }
  copy_path((*map)["fields"], names, at + 1, target["mapValue"]["fields"]);
  // A map left empty, because the deeper name was missing, is dropped. So "a.x" with no x yields
  // no a.
  if (target["mapValue"]["fields"].empty()) {
    out.erase(names[at]);
  }
}

}  // namespace

// Paths are applied in order into one output. Names that are missing are skipped rather than
// reported as errors.
nlohmann::json project_fields(const nlohmann::json& fields,
                              const std::vector<std::vector<std::string>>& paths) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& names : paths) {
    copy_path(fields, names, 0, out);
  }
  return out;
}

}  // namespace tessivar::emulator
