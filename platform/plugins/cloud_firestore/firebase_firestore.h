// The app side of the cloud database of one cloud app: references by path,
// a collection's snapshots of document changes, a query read once with a
// limit, write batches of deletes. Paths are relative to the database's
// document root. Every continuation runs later, on the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/messenger_events.h"
#include "platform/plugins/cloud_firestore/firestore_channel.h"
#include "platform/plugins/firebase_core/cloud_app.h"
#include "platform/plugins/method_call.h"

namespace tessivar::plugins {

class CollectionReference;

class DocumentReference {
 public:
  DocumentReference(std::shared_ptr<CloudApp::State> app, std::string path);

  const std::string& path() const { return path_; }
  std::string id() const;  // the last segment of the path
  CollectionReference collection(const std::string& collectionPath) const;

 private:
  std::shared_ptr<CloudApp::State> app_;
  std::string path_;
};

// A document of a query's result, with the reference to delete it by.
struct QueryDocumentSnapshot {
  std::string id;
  cloud::FieldMap data;
  DocumentReference reference;
};

struct QuerySnapshot {
  std::vector<QueryDocumentSnapshot> docs;
};

// What a subscription delivers: the changes since the snapshot before, in
// order; in the first one every document is "added".
struct ChangeSnapshot {
  std::vector<DocumentChange> docChanges;
};

// A running subscription. Cancelled on destruction; once cancel() returned no
// snapshot and no error reaches the handlers.
class ListenerSubscription {
 public:
  ListenerSubscription() = default;
  explicit ListenerSubscription(engine::EventSubscription stream) : stream_(std::move(stream)) {}

  bool active() const { return stream_.active(); }
  void cancel() { stream_.cancel(); }

 private:
  engine::EventSubscription stream_;
};

class Query {
 public:
  Query(std::shared_ptr<CloudApp::State> app, std::string collectionPath,
        std::optional<std::int64_t> limit = std::nullopt);

  // The same query, for at most `count` documents.
  Query limit(std::int64_t count) const;

  // Reads the documents once.
  void get(std::function<void(QuerySnapshot snapshot)> onResult, ErrorHandler onError) const;

 protected:
  std::shared_ptr<CloudApp::State> app_;
  std::string path_;
  std::optional<std::int64_t> limit_;
};

class CollectionReference : public Query {
 public:
  CollectionReference(std::shared_ptr<CloudApp::State> app, std::string path);

  const std::string& path() const { return path_; }
  std::string id() const;
  DocumentReference doc(const std::string& documentPath) const;

  // Follows the documents: the first snapshot comes with every document as
  // "added", each later one with what changed. An error ends the subscription
  // (`onError` may be empty).
  ListenerSubscription snapshots(std::function<void(const ChangeSnapshot& snapshot)> onSnapshot,
                                 ErrorHandler onError = {}) const;
};

// Deletes collected here take effect together at commit().
class WriteBatch {
 public:
  explicit WriteBatch(std::shared_ptr<CloudApp::State> app) : app_(std::move(app)) {}

  WriteBatch& remove(const DocumentReference& document);

  // `onCommitted` runs once the deletes took effect: a read after it no
  // longer finds the documents.
  void commit(std::function<void()> onCommitted, ErrorHandler onError) const;

 private:
  std::shared_ptr<CloudApp::State> app_;
  std::vector<std::string> deletes_;
};

class FirebaseFirestore {
 public:
  static FirebaseFirestore instanceFor(const CloudApp& app) {
    return FirebaseFirestore(app.state());
  }

  CollectionReference collection(const std::string& path) const { return {app_, path}; }
  DocumentReference doc(const std::string& path) const { return {app_, path}; }
  WriteBatch batch() const { return WriteBatch(app_); }

 private:
  explicit FirebaseFirestore(std::shared_ptr<CloudApp::State> app) : app_(std::move(app)) {}

  std::shared_ptr<CloudApp::State> app_;
};

}  // namespace tessivar::plugins
