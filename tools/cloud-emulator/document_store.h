#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cloud-emulator/sqlite_database.h"

namespace tessivar::emulator {

// A document as kept: its collection path and id relative to the documents
// root ("timing_sessions/u1/session_data_12" and "r1"), and the fields JSON as
// the client sent it (validated).
struct StoredDocument {
  std::string collection;
  std::string id;
  std::string fields_json;
  std::int64_t create_micros = 0;
  std::int64_t update_micros = 0;

  std::string path() const { return collection + "/" + id; }
};

struct DocumentKey {
  std::string collection;
  std::string id;
};

class DocumentStore {
 public:
  DocumentStore(SqliteDatabase& db, std::string project);

  std::optional<StoredDocument> get(const DocumentKey& key);
  // Empty when a document with that key exists already.
  std::optional<StoredDocument> create(const DocumentKey& key, const std::string& fields_json);
  // Replaces the fields; keeps createTime when the document existed.
  StoredDocument put(const DocumentKey& key, const std::string& fields_json);
  void remove(const DocumentKey& key);
  // All deletions or none; returns the commit time.
  std::int64_t remove_all(const std::vector<DocumentKey>& keys);
  // Documents of one collection in id order, after `after_id` when given;
  // limit < 0 means no limit.
  std::vector<StoredDocument> list(const std::string& collection,
                                   const std::optional<std::string>& after_id, std::int64_t limit);
  void clear();

 private:
  // A time strictly after every write time handed out so far; called with
  // the database lock held.
  std::int64_t next_time();

  SqliteDatabase& db_;
  std::string project_;
  std::int64_t last_time_ = 0;
};

}  // namespace tessivar::emulator
