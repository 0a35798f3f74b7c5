/*
 * Decodes one REST document object into a Document: a non-empty name is required, its last path
 * segment becomes the id, the fields go through decodeFields, and both times are kept as the
 * strings sent.
 */
#include "platform/cloud/document.h"

#include <nlohmann/json.hpp>

#include "platform/cloud/field_value_json.h"

namespace tessivar::cloud {
namespace {

// An absent key gives an empty string; a present key of any other JSON type, null included,
// throws.
std::string optionalString(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end())
    return {};
  if (!it->is_string())
    throw DecodeError(std::string("document ") + key + " is not a string");
  return it->get<std::string>();
}

}  // namespace

// For "projects/P/databases/(default)/documents/c/d" this gives "d"; a name without any slash
// comes back whole.
std::string lastSegment(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

Document decodeDocument(const nlohmann::json& document) {
  if (!document.is_object())
    throw DecodeError("document is not an object");
  Document result;
  result.name = optionalString(document, "name");
  if (result.name.empty())
    throw DecodeError("document has no name");
  result.id = lastSegment(result.name);
  if (auto it = document.find("fields"); it != document.end())
    result.fields = decodeFields(*it);
  result.createTime = optionalString(document, "createTime");
  result.updateTime = optionalString(document, "updateTime");
  return result;
}

}  // namespace tessivar::cloud
