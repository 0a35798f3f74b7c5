// One Firestore document as the REST API returns it.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/cloud/field_value.h"

namespace tessivar::cloud {

struct Document {
  std::string name;  // full resource name: projects/P/databases/(default)/documents/...
  std::string id;    // the last segment of the name
  FieldMap fields;
  std::string createTime;
  std::string updateTime;
  bool operator==(const Document&) const = default;
};

// Throws DecodeError when the object has no name or malformed fields.
Document decodeDocument(const nlohmann::json& document);

// The last path segment of a resource name.
std::string lastSegment(const std::string& name);

}  // namespace tessivar::cloud
