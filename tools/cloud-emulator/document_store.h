#pragma once

#include <cstdint>
#include <functional>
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

// What one write did to one document.
struct DocumentChange {
  DocumentKey key;
  // The document as written; empty when it was deleted.
  std::optional<StoredDocument> document;
};

// The changes of one write (or none: a tick) at one time; every later batch
// has a later time.
struct ChangeBatch {
  std::int64_t time = 0;
  std::vector<DocumentChange> changes;
};

// One collection as it stands, or what changed in it after a time.
struct CollectionChanges {
  // Written after the time (all documents without one), in id order.
  std::vector<StoredDocument> written;
  // Deleted after the time and not written since (none without a time).
  std::vector<std::string> deleted_ids;
  // Documents in the collection now.
  std::size_t size = 0;
  // A time after every write this reflects and before every later write.
  std::int64_t as_of = 0;
};

class DocumentStore {
 public:
  // Called with every write's changes in write order, while the store is
  // locked: the listener must not call back into the store.
  using ChangeListener = std::function<void(const ChangeBatch&)>;

  DocumentStore(SqliteDatabase& db, std::string project);

  // Set once, before the store is shared between threads.
  void set_change_listener(ChangeListener listener) { listener_ = std::move(listener); }
  // Hands `consume` the changes in `collection` after `since` (all documents
  // without it); no write comes between the reading and `consume`.
  void read_changes(const std::string& collection, std::optional<std::int64_t> since,
                    const std::function<void(const CollectionChanges&)>& consume);
  // An empty batch at a fresh time for the listener: nothing changed until then.
  void tick();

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
  // Both with the database lock held.
  void record_deletion(const DocumentKey& key, std::int64_t time);
  void forget_deletion(const DocumentKey& key);
  void publish(const ChangeBatch& batch) const;

  SqliteDatabase& db_;
  ChangeListener listener_;
  std::string project_;
  std::int64_t last_time_ = 0;
};

}  // namespace tessivar::emulator
