#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessivar::emulator {

// A Firestore URL path ("/v1/projects/P/databases/(default)/documents/a/b:runQuery")
// taken apart. `segments` are the names below the documents root; `verb` is
// what follows the last colon for the custom methods (runQuery, commit).
struct FirestorePath {
  std::string project;
  std::string database;
  std::vector<std::string> segments;
  std::string verb;

  bool names_document() const { return !segments.empty() && segments.size() % 2 == 0; }
  bool names_collection() const { return segments.size() % 2 == 1; }
  // Segments joined with "/", e.g. "timing_sessions/u1".
  std::string relative() const;
};

// Throws ApiError (404 for a path outside the document tree, 400 for a bad
// segment).
FirestorePath parse_firestore_path(const std::string& url_path);

// A document name as written in request bodies
// ("projects/P/databases/(default)/documents/a/b"), same checks.
FirestorePath parse_document_name(const std::string& name);

// The full resource name of a document path relative to the root.
std::string document_name(const std::string& project, const std::string& relative_path);

// A collection or document id that Firestore would accept.
bool is_valid_id(const std::string& id);

}  // namespace tessivar::emulator
