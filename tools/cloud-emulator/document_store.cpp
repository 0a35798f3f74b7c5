/*
 * Keeps one project's documents in SQLite, along with a table of deletions so that listeners
 * resuming from a time learn of removals. Every public method takes the database lock. Each write
 * takes a fresh time from next_time, writes, then publishes a ChangeBatch while still locked, so
 * batches reach the listener in time order. remove_all and clear run in a transaction and publish
 * after commit. read_changes hands its result to the callback under the same lock.
 */
#include "tools/cloud-emulator/document_store.h"

#include <algorithm>

#include "tools/cloud-emulator/timestamp.h"

namespace tessivar::emulator {
namespace {

// Column order must match kColumns: collection, doc_id, fields, create_us, update_us.
StoredDocument read_row(const Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.integer(3), row.integer(4)};
}

constexpr const char* kColumns = "collection, doc_id, fields, create_us, update_us";

}  // namespace

DocumentStore::DocumentStore(SqliteDatabase& db, std::string project)
    : db_(db), project_(std::move(project)) {
  auto guard = db_.lock();
  db_.execute(
      "CREATE TABLE IF NOT EXISTS documents ("
      " project TEXT NOT NULL, collection TEXT NOT NULL, doc_id TEXT NOT NULL,"
      " fields TEXT NOT NULL, create_us INTEGER NOT NULL, update_us INTEGER NOT NULL,"
      " PRIMARY KEY (project, collection, doc_id)) WITHOUT ROWID");
  // Deleted documents, so that a listener resuming from a time learns of
  // deletions after it.
  db_.execute(
      "CREATE TABLE IF NOT EXISTS deletions ("
      " project TEXT NOT NULL, collection TEXT NOT NULL, doc_id TEXT NOT NULL,"
      " delete_us INTEGER NOT NULL,"
      " PRIMARY KEY (project, collection, doc_id)) WITHOUT ROWID");
  // Restores last_time_ from the newest write or deletion on disk, so times after a restart stay
  // above earlier ones even if the clock went back. An empty database gives 0.
  Statement latest(db_,
                   "SELECT MAX(COALESCE((SELECT MAX(update_us) FROM documents), 0),"
                   " COALESCE((SELECT MAX(delete_us) FROM deletions), 0))");
  latest.step();
  last_time_ = latest.integer(0);
}

std::int64_t DocumentStore::next_time() {
  // The clock wins when it is ahead. With last 1000 and clock 900 the result is 1001, and with
  // clock 2000 it is 2000. Every time handed out is therefore at least 1.
  last_time_ = std::max(now_micros(), last_time_ + 1);
  return last_time_;
}

void DocumentStore::record_deletion(const DocumentKey& key, std::int64_t time) {
  // REPLACE keeps only the latest deletion time for each key.
  Statement insert(db_, "INSERT OR REPLACE INTO deletions VALUES (?1, ?2, ?3, ?4)");
  insert.bind(1, project_).bind(2, key.collection).bind(3, key.id).bind(4, time);
  insert.step();
}

// Once a key is written again, its old deletion record is dropped, so that resuming listeners do
// not see it as deleted.
void DocumentStore::forget_deletion(const DocumentKey& key) {
  Statement erase(db_,
                  "DELETE FROM deletions WHERE project = ?1 AND collection = ?2 AND doc_id = ?3");
  erase.bind(1, project_).bind(2, key.collection).bind(3, key.id);
  erase.step();
}

void DocumentStore::publish(const ChangeBatch& batch) const {
  // With no listener set, batches are dropped.
  if (listener_) {
    listener_(batch);
  }
}

void DocumentStore::read_changes(const std::string& collection, std::optional<std::int64_t> since,
                                 const std::function<void(const CollectionChanges&)>& consume) {
  auto guard = db_.lock();
  CollectionChanges changes;
  Statement written(db_, (std::string("SELECT ") + kColumns +
                          " FROM documents WHERE project = ?1 AND collection = ?2"
                          " AND update_us > ?3 ORDER BY doc_id")
                             .c_str());
  // Without `since`, binding -1 lets every document through, since all stored times are at least
  // 1.
  written.bind(1, project_).bind(2, collection).bind(3, since.value_or(-1));
  while (written.step()) {
    changes.written.push_back(read_row(written));
  }
  // Deletions are looked up only for a resume; a full listing needs none.
  if (since) {
    Statement deleted(db_,
                      "SELECT doc_id FROM deletions WHERE project = ?1 AND collection = ?2"
                      " AND delete_us > ?3 ORDER BY doc_id");
    deleted.bind(1, project_).bind(2, collection).bind(3, *since);
    while (deleted.step()) {
      changes.deleted_ids.push_back(deleted.text(0));
    }
  }
  // `size` counts the whole collection, not only the changed documents.
  Statement count(db_, "SELECT COUNT(*) FROM documents WHERE project = ?1 AND collection = ?2");
  count.bind(1, project_).bind(2, collection);
  count.step();
  changes.size = static_cast<std::size_t>(count.integer(0));
  // Drawn under the same lock, this time falls after every write read above and before any later
  // write; it also uses up one time value.
  changes.as_of = next_time();
  consume(changes);
}

void DocumentStore::tick() {
  auto guard = db_.lock();
  // Publishes an empty batch, which tells the listener nothing changed up to this fresh time.
  publish({next_time(), {}});
}

std::optional<StoredDocument> DocumentStore::get(const DocumentKey& key) {
  auto guard = db_.lock();
  Statement query(db_, (std::string("SELECT ") + kColumns +
                        " FROM documents WHERE project = ?1 AND collection = ?2 AND doc_id = ?3")
                           .c_str());
  query.bind(1, project_).bind(2, key.collection).bind(3, key.id);
  if (!query.step()) {
    return std::nullopt;
  }
  return read_row(query);
}

std::optional<StoredDocument> DocumentStore::create(const DocumentKey& key,
                                                    const std::string& fields_json) {
  auto guard = db_.lock();
  std::int64_t now = next_time();
  // ?5 sets both create and update time to `now`. On an existing key IGNORE leaves the row alone,
  // changes() is 0, and nothing is published, though `now` is used up.
  Statement insert(db_, "INSERT OR IGNORE INTO documents VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
  insert.bind(1, project_)
      .bind(2, key.collection)
      .bind(3, key.id)
      .bind(4, fields_json)
      .bind(5, now);
  insert.step();
  if (db_.changes() == 0) {
    return std::nullopt;
  }
  forget_deletion(key);
  StoredDocument created{key.collection, key.id, fields_json, now, now};
  publish({now, {{key, created}}});
  return created;
}

StoredDocument DocumentStore::put(const DocumentKey& key, const std::string& fields_json) {
  auto guard = db_.lock();
  std::int64_t now = next_time();
  // On conflict only fields and update_us change, so RETURNING gives the original create time, or
  // `now` for a new document.
  Statement upsert(db_,
                   "INSERT INTO documents VALUES (?1, ?2, ?3, ?4, ?5, ?5)"
                   " ON CONFLICT (project, collection, doc_id)"
                   " DO UPDATE SET fields = excluded.fields, update_us = excluded.update_us"
                   " RETURNING create_us");
  upsert.bind(1, project_)
      .bind(2, key.collection)
      .bind(3, key.id)
      .bind(4, fields_json)
      .bind(5, now);
  upsert.step();
  // The RETURNING row is read after step(); it is the stored create_us.
  std::int64_t created = upsert.integer(0);
  forget_deletion(key);
  StoredDocument written{key.collection, key.id, fields_json, created, now};
  publish({now, {{key, written}}});
  return written;
}

void DocumentStore::remove(const DocumentKey& key) {
  auto guard = db_.lock();
  std::int64_t now = next_time();
  Statement erase(db_,
                  "DELETE FROM documents WHERE project = ?1 AND collection = ?2 AND doc_id = ?3");
  erase.bind(1, project_).bind(2, key.collection).bind(3, key.id);
  erase.step();
  // Removing a document that does not exist records nothing and publishes nothing.
  if (db_.changes() > 0) {
    record_deletion(key, now);
    publish({now, {{key, std::nullopt}}});
  }
}

std::int64_t DocumentStore::remove_all(const std::vector<DocumentKey>& keys) {
  auto guard = db_.lock();
  // All deletions and their deletion records share one transaction, so they commit together.
  Transaction transaction(db_);
  // Every deletion in the batch gets the same commit time.
  std::int64_t commit_time = next_time();
  ChangeBatch batch{commit_time, {}};
  Statement erase(db_,
                  "DELETE FROM documents WHERE project = ?1 AND collection = ?2 AND doc_id = ?3");
  for (const auto& key : keys) {
    // The prepared statement is reused for each key. A duplicate key deletes nothing the second
    // time, so it is neither recorded nor published twice.
    erase.reset();
    erase.bind(1, project_).bind(2, key.collection).bind(3, key.id);
    erase.step();
    if (db_.changes() > 0) {
      record_deletion(key, commit_time);
      batch.changes.push_back({key, std::nullopt});
    }
  }
  // Publishing after commit means the listener only sees committed deletions. When nothing was
  // deleted, the commit time is still returned, but no batch is sent.
  transaction.commit();
  if (!batch.changes.empty()) {
    publish(batch);
  }
  return commit_time;
}

std::vector<StoredDocument> DocumentStore::list(const std::string& collection,
                                                const std::optional<std::string>& after_id,
                                                std::int64_t limit) {
  auto guard = db_.lock();
  // Paging works by key: pass the last id of one page as `after_id` to get the next. A negative
  // limit is SQLite's "no limit".
  Statement query(db_, (std::string("SELECT ") + kColumns +
                        " FROM documents WHERE project = ?1 AND collection = ?2 AND doc_id > ?3"
                        " ORDER BY doc_id LIMIT ?4")
                           .c_str());
  // Every id is longer than the empty string, so "" starts at the beginning.
  query.bind(1, project_).bind(2, collection).bind(3, after_id.value_or("")).bind(4, limit);
  std::vector<StoredDocument> out;
  while (query.step()) {
    out.push_back(read_row(query));
  }
  return out;
}

void DocumentStore::clear() {
  auto guard = db_.lock();
  Transaction transaction(db_);
  ChangeBatch batch{next_time(), {}};
  // The keys are collected first, so each gets a deletion record at the batch time before the
  // single bulk DELETE removes the rows.
  Statement all(db_, "SELECT collection, doc_id FROM documents WHERE project = ?1");
  all.bind(1, project_);
  while (all.step()) {
    batch.changes.push_back({{all.text(0), all.text(1)}, std::nullopt});
  }
  for (const auto& change : batch.changes) {
    record_deletion(change.key, batch.time);
  }
  Statement erase(db_, "DELETE FROM documents WHERE project = ?1");
  erase.bind(1, project_);
  erase.step();
  transaction.commit();
  if (!batch.changes.empty()) {
    publish(batch);
  }
}

}  // namespace tessivar::emulator
