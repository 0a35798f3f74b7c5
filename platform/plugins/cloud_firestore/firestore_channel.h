// What the app side and the native side of the cloud database say to each
// other. Paths are relative to the database's document root
// ("timing_sessions/uid/session_data_12"); documents' data is in Firestore's
// own typed JSON encoding, so an integer, a real number and a text stay apart.
//
// Method channel, JSON objects with a "method" and the "appName":
//   Query#get          {"path", "limit"?}                  -> {"documents": [Document, ...]}
//   WriteBatch#commit  {"writes": [{"delete": path}, ...]} -> {}
//
// Event channel kSnapshotsChannel, listened to with {"appName", "path"}:
//   each event is a snapshot {"changes": [{"type", "document": Document}, ...]}
//   with "type" one of "added", "modified", "removed"; the first snapshot has
//   every document as "added". An error ends the stream.
//
//   Document = {"id", "path", "data": {field: typed value, ...}}
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/cloud/field_value.h"

namespace tessivar::plugins {

enum class DocumentChangeType { added, modified, removed };

// A document as the app reads it: its id (the last segment of its path), its
// path below the document root and its data.
struct DocumentSnapshot {
  std::string id;
  std::string path;
  cloud::FieldMap data;
  bool operator==(const DocumentSnapshot&) const = default;
};

struct DocumentChange {
  DocumentChangeType type = DocumentChangeType::added;
  DocumentSnapshot document;
  bool operator==(const DocumentChange&) const = default;
};

namespace firestore_channel {

inline constexpr const char* kChannel = "tessivar/cloud_firestore";
inline constexpr const char* kSnapshotsChannel = "tessivar/cloud_firestore/snapshots";
inline constexpr const char* kQueryGet = "Query#get";
inline constexpr const char* kBatchCommit = "WriteBatch#commit";

// The plugin name in the errors' text form.
inline constexpr const char* kErrorPlugin = "cloud_firestore";
// The error code of a call or stream without a signed-in user: none was, the
// user signed out, or the sign-in ended (a refresh refused for good).
inline constexpr const char* kUnauthenticated = "unauthenticated";

std::string_view changeTypeName(DocumentChangeType type);

nlohmann::json encodeDocument(const DocumentSnapshot& document);
nlohmann::json encodeChange(const DocumentChange& change);
// Throw nlohmann::json::exception or cloud::DecodeError for malformed input.
DocumentSnapshot decodeDocument(const nlohmann::json& document);
DocumentChange decodeChange(const nlohmann::json& change);

}  // namespace firestore_channel
}  // namespace tessivar::plugins
