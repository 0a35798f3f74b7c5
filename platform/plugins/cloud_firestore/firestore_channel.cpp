/*
 * Turns document snapshots and changes into the channel's JSON objects and back again. Change
 * types travel by name through one table that both directions share. Field data goes through the
 * cloud layer's typed field encoding, so each decode reads the keys that its encode writes.
 */
#include "platform/plugins/cloud_firestore/firestore_channel.h"

#include <stdexcept>

#include "platform/cloud/field_value_json.h"

namespace tessivar::plugins::firestore_channel {
namespace {

// In the order of the enum, so a type indexes its own row.
constexpr std::pair<DocumentChangeType, std::string_view> kChangeTypes[] = {
    {DocumentChangeType::added, "added"},
    {DocumentChangeType::modified, "modified"},
    {DocumentChangeType::removed, "removed"},
};

// Scans the three names in turn; any other text, an empty one included, throws a DecodeError that
// quotes the text.
DocumentChangeType changeTypeFromName(std::string_view name) {
  for (const auto& [type, typeName] : kChangeTypes) {
    if (typeName == name) {
      return type;
    }
  }
  throw cloud::DecodeError("unknown document change type \"" + std::string(name) + "\"");
}

}  // namespace

// Indexes the table by the enum's value, so added reads row 0 and removed reads row 2; this holds
// only while the table keeps the enum's order.
std::string_view changeTypeName(DocumentChangeType type) {
  return kChangeTypes[static_cast<std::size_t>(type)].second;
}

nlohmann::json encodeDocument(const DocumentSnapshot& document) {
  return {
      {"id", document.id}, {"path", document.path}, {"data", cloud::encodeFields(document.data)}};
}

nlohmann::json encodeChange(const DocumentChange& change) {
  return {{"type", changeTypeName(change.type)}, {"document", encodeDocument(change.document)}};
}

DocumentSnapshot decodeDocument(const nlohmann::json& document) {
  return DocumentSnapshot{document.at("id").get<std::string>(),
                          document.at("path").get<std::string>(),
                          cloud::decodeFields(document.at("data"))};
}

DocumentChange decodeChange(const nlohmann::json& change) {
  return DocumentChange{changeTypeFromName(change.at("type").get<std::string>()),
                        decodeDocument(change.at("document"))};
}

}  // namespace tessivar::plugins::firestore_channel
