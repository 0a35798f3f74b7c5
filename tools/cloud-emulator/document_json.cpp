/*
 * Builds Firestore's JSON for one stored document. The output holds its full resource name, its
 * fields from the stored JSON (optionally narrowed by a mask) and both times in RFC 3339 at
 * microsecond precision.
 */
#include "tools/cloud-emulator/document_json.h"

#include "tools/cloud-emulator/resource_path.h"
#include "tools/cloud-emulator/timestamp.h"

namespace tessivar::emulator {

nlohmann::json document_json(const std::string& project, const StoredDocument& document,
                             const FieldMask& mask) {
  nlohmann::json out = {{"name", document_name(project, document.path())}};
  // The stored text is parsed again on every answer, and nlohmann throws if it is not valid JSON.
  nlohmann::json fields = nlohmann::json::parse(document.fields_json);
  if (mask) {
    fields = project_fields(fields, *mask);
  }
  // Fields are left out both for an empty document and for a mask that matches none of its fields.
  if (!fields.empty()) {
    out["fields"] = std::move(fields);
  }
  out["createTime"] = rfc3339_micros(document.create_micros);
  out["updateTime"] = rfc3339_micros(document.update_micros);
  return out;
}

}  // namespace tessivar::emulator
