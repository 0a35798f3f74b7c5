#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessivar::emulator {

// Checks a document's "fields" object against the Firestore REST value
// encoding ({"integerValue":"12"}, {"doubleValue":12.0}, {"mapValue":{...}},
// ...). Throws ApiError (400) naming the first fault. The only change made is
// the canonical form of an integer sent as a JSON number ("12", not 12), so
// what is stored is what any later read returns.
void validate_fields(nlohmann::json& fields);

// A field path such as "a.b" or "`odd.name`.c" split into its names; throws
// ApiError (400) when it cannot be read.
std::vector<std::string> parse_field_path(const std::string& path);

// Parsed field paths of a select or mask; absent: every field.
using FieldMask = std::optional<std::vector<std::vector<std::string>>>;

// Only the fields named by the paths (a nested path keeps just that part of
// its map), as a select or a field mask asks.
nlohmann::json project_fields(const nlohmann::json& fields,
                              const std::vector<std::vector<std::string>>& paths);

}  // namespace tessivar::emulator
