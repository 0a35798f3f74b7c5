/*
 * Builds client-side references to the cloud database and turns their operations into JSON
 * messages on the app's messenger. Every reference carries a shared CloudApp::State, which
 * supplies the app name and the messenger, and a slash-separated path that doc and collection
 * extend. Query::get and WriteBatch::commit send a method call on kChannel through callMethod,
 * which decodes the reply. CollectionReference::snapshots opens an event stream on
 * kSnapshotsChannel and wraps it in a ListenerSubscription.
 */
#include "platform/plugins/cloud_firestore/firebase_firestore.h"

#include <utility>

#include "platform/plugins/firebase_core/cloud_app_state.h"

namespace tessivar::plugins {
namespace {

using firestore_channel::kErrorPlugin;

// Example: "users/u1/orders" gives "orders". A path without a slash is returned whole, and a
// trailing slash gives an empty id.
std::string lastSegment(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

DocumentReference::DocumentReference(std::shared_ptr<CloudApp::State> app, std::string path)
    : app_(std::move(app)), path_(std::move(path)) {}

std::string DocumentReference::id() const {
  return lastSegment(path_);
}

CollectionReference DocumentReference::collection(const std::string& collectionPath) const {
  // Plain concatenation: "users/u1" with "orders" gives "users/u1/orders". The segments are not
  // checked.
  return {app_, path_ + "/" + collectionPath};
}

Query::Query(std::shared_ptr<CloudApp::State> app, std::string collectionPath,
             std::optional<std::int64_t> limit)
    : app_(std::move(app)), path_(std::move(collectionPath)), limit_(limit) {}

// Returns a new query with the limit replaced and leaves this one unchanged.
Query Query::limit(std::int64_t count) const {
  return Query(app_, path_, count);
}

void Query::get(std::function<void(QuerySnapshot snapshot)> onResult, ErrorHandler onError) const {
  nlohmann::json message = {
      {"method", firestore_channel::kQueryGet}, {"appName", app_->name}, {"path", path_}};
  // Without a limit the key is left out of the message entirely.
  if (limit_) {
    message["limit"] = *limit_;
  }
  callMethod<QuerySnapshot>(
      app_->messenger, firestore_channel::kChannel, kErrorPlugin, message,
      [app = app_](const nlohmann::json& reply) {
        QuerySnapshot snapshot;
        for (const auto& document : reply.at("documents")) {
          DocumentSnapshot read = firestore_channel::decodeDocument(document);
          snapshot.docs.push_back(
              {std::move(read.id), std::move(read.data), DocumentReference(app, read.path)});
        }
        return snapshot;
      },
      std::move(onResult), std::move(onError));
}

ListenerSubscription CollectionReference::snapshots(
    std::function<void(const ChangeSnapshot& snapshot)> onSnapshot, ErrorHandler onError) const {
  // Wraps failures as PluginError under kErrorPlugin. It does nothing when no error handler was
  // given.
  auto fail = [onError](std::string code, std::string text) {
    if (onError) {
      onError(PluginError{kErrorPlugin, std::move(code), std::move(text)});
    }
  };
  engine::StreamHandlers handlers;
  // All changes are decoded before anything is delivered. One bad change means onSnapshot is not
  // called for that event, and onError receives kInvalidReply with the exception text.
  handlers.onEvent = [onSnapshot = std::move(onSnapshot), fail](const nlohmann::json& event) {
    ChangeSnapshot snapshot;
    try {
      for (const auto& change : event.at("changes")) {
        snapshot.docChanges.push_back(firestore_channel::decodeChange(change));
      }
    } catch (const std::exception& e) {
      fail(kInvalidReply, e.what());
      return;
    }
    if (onSnapshot) {
      onSnapshot(snapshot);
    }
  };
  // Errors from the stream keep their own code and message.
  handlers.onError = [fail](const engine::MessengerError& error) {
    fail(error.code, error.message);
  };
  nlohmann::json arguments = {{"appName", app_->name}, {"path", path_}};
  return ListenerSubscription(engine::EventSubscription(app_->messenger.handle(),
                                                        firestore_channel::kSnapshotsChannel,
                                                        arguments, std::move(handlers)));
}

// Constructed without a limit, so get returns the whole collection unless limit is called first.
CollectionReference::CollectionReference(std::shared_ptr<CloudApp::State> app, std::string path)
    : Query(std::move(app), std::move(path)) {}

std::string CollectionReference::id() const {
  return lastSegment(path_);
}

DocumentReference CollectionReference::doc(const std::string& documentPath) const {
  return {app_, path_ + "/" + documentPath};
}

// Only deletions are collected. Returning *this allows calls to be chained.
WriteBatch& WriteBatch::remove(const DocumentReference& document) {
  deletes_.push_back(document.path());
  return *this;
}

void WriteBatch::commit(std::function<void()> onCommitted, ErrorHandler onError) const {
  nlohmann::json writes = nlohmann::json::array();
  for (const auto& path : deletes_) {
    // Each deletion becomes {"delete": path}. An empty batch still sends an empty writes array.
    writes.push_back({{"delete", path}});
  }
  nlohmann::json message = {
      {"method", firestore_channel::kBatchCommit}, {"appName", app_->name}, {"writes", writes}};
  // The reply body is ignored. Any successful reply maps to true and then calls onCommitted, if
  // one was given.
  callMethod<bool>(
      app_->messenger, firestore_channel::kChannel, kErrorPlugin, message,
      [](const nlohmann::json&) { return true; },
      [onCommitted = std::move(onCommitted)](bool) {
        if (onCommitted) {
          onCommitted();
        }
      },
      std::move(onError));
}

}  // namespace tessivar::plugins
