/*
 * Serves the app side's query reads, batch deletes and collection snapshot streams for each app by
 * name. Every request first goes through database(), which needs the app's signed-in session and
 * keeps one client per app. A new session replaces that client and drops its streams. When the
 * user is gone, userGone ends the streams with an unauthenticated error. A stream lives in its
 * database's map until its listener fails or the app cancels it; either case erases it later, from
 * a task posted to the loop.
 */
#include "platform/plugins/cloud_firestore/native/firestore_plugin.h"

#include <cctype>
#include <limits>
#include <vector>

#include "platform/plugins/cloud_firestore/firestore_channel.h"
#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/native_errors.h"

namespace tessivar::plugins {
namespace {

using firestore_channel::kUnauthenticated;

// A path below the document root: segments that are neither empty nor
// relative, an odd number of them for a collection, an even one for a
// document.
bool isPath(const std::string& path, bool collection) {
  // Splits on '/' one segment at a time: "a/b/c" has three segments, so it is a collection path,
  // and "a/b" is a document path. A leading, trailing or doubled slash yields an empty segment and
  // fails.
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    // When no slash is left, npos as the length takes the rest of the string.
    std::string segment = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return false;
    }
    ++count;
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  return (count % 2 == 1) == collection;
}

// "PERMISSION_DENIED" -> "permission-denied", the form the app side's codes
// take.
std::string codeFromStatus(const std::string& status) {
  // A status that is empty maps to "unavailable".
  if (status.empty()) {
    return "unavailable";
  }
  std::string code;
  // Upper case becomes lower case and '_' becomes '-', one character at a time; every other
  // character passes through unchanged.
  for (char c : status) {
    code += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return code;
}

engine::MessengerError errorFrom(const cloud::CloudError& error) {
  return {codeFromStatus(error.status), error.message, std::nullopt};
}

std::string relativePath(const cloud::FirestoreClient& client, const std::string& name) {
  const std::string& root = client.documentsRoot();
  // Strips the root only when a '/' follows it. With root "R", the name "R/c/d" becomes "c/d",
  // while "Rx/c" and "R" itself come back unchanged.
  if (name.size() > root.size() && name.compare(0, root.size(), root) == 0 &&
      name[root.size()] == '/') {
    return name.substr(root.size() + 1);
  }
  return name;
}

DocumentSnapshot snapshotOf(const cloud::FirestoreClient& client, const cloud::Document& document) {
  return {document.id, relativePath(client, document.name), document.fields};
}

DocumentChangeType changeTypeOf(cloud::DocumentChange::Kind kind) {
  // Added, and any value the switch does not list, both become added.
  switch (kind) {
    case cloud::DocumentChange::Kind::Modified:
      return DocumentChangeType::modified;
    case cloud::DocumentChange::Kind::Removed:
      return DocumentChangeType::removed;
    case cloud::DocumentChange::Kind::Added:
      break;
  }
  return DocumentChangeType::added;
}

}  // namespace

// One snapshot stream: the listener and the sink it feeds.
struct FirestorePlugin::Stream {
  engine::EventSink sink;
  std::unique_ptr<cloud::Listening> listener;
};

// The channels are declared last, so they are destroyed first, and no handler runs on the
// databases once teardown has begun.
FirestorePlugin::FirestorePlugin(TessivarMessenger* messenger, CloudContext& cloud,
                                 cloud::ListenOptions listenOptions)
    : cloud_(cloud),
      listenOptions_(std::move(listenOptions)),
      channel_(messenger, firestore_channel::kChannel,
               [this](const nlohmann::json& message, engine::Responder& responder) {
                 answerMalformedAsInvalid(responder, [&] { handle(message, responder); });
               }),
      snapshots_(messenger, firestore_channel::kSnapshotsChannel,
                 [this](const nlohmann::json& arguments, engine::EventSink sink) {
                   return listen(arguments, std::move(sink));
                 }) {}

FirestorePlugin::~FirestorePlugin() = default;

FirestorePlugin::Database* FirestorePlugin::database(const nlohmann::json& message,
                                                     engine::MessengerError& error) {
  // Throws a JSON exception when "appName" is missing or is not a string.
  const std::string appName = message.at("appName").get<std::string>();
  const NativeApp* app = cloud_.apps().find(appName);
  if (app == nullptr) {
    error = {core_channel::kNoApp, "No cloud app named " + appName + " is initialised", {}};
    return nullptr;
  }
  AppAuth& auth = cloud_.auth(*app);
  std::shared_ptr<cloud::AuthSession> session = auth.session();
  if (!session) {
    error = {kUnauthenticated, "The cloud database needs a signed-in user", {}};
    return nullptr;
  }
  // Registers onUserGone only when the entry is created. After userGone erases the entry, the next
  // request creates it again and registers again. The weak pointer to alive_ keeps a late callback
  // from reaching a destroyed plugin.
  auto [found, created] = databases_.try_emplace(appName);
  if (created) {
    auth.onUserGone(
        [this, alive = std::weak_ptr<bool>(alive_), appName](const std::string& reason) {
          if (!alive.expired()) {
            userGone(appName, reason);
          }
        });
  }
  Database& database = found->second;
  // A different session means another user or a fresh sign-in. The streams are cleared before the
  // client is reset because their listeners and callbacks refer to that client.
  if (database.session != session) {
    database.streams.clear();
    database.client.reset();
    database.session = session;
    database.client = std::make_unique<cloud::FirestoreClient>(
        cloud_.transport(), cloud_.loop(), *session,
        cloud::FirestoreEndpoint{cloud_.endpoints().firestoreBase, app->options.projectId});
  }
  return &database;
}

void FirestorePlugin::userGone(const std::string& appName, const std::string& reason) {
  auto found = databases_.find(appName);
  if (found == databases_.end()) {
    return;
  }
  // Each open stream gets the unauthenticated error first. Erasing the entry afterwards destroys
  // the listeners and the client.
  for (auto& [id, stream] : found->second.streams) {
    stream->sink.error({kUnauthenticated, reason, {}});
  }
  databases_.erase(found);
}

void FirestorePlugin::handle(const nlohmann::json& message, engine::Responder& responder) {
  const std::string method = message.at("method").get<std::string>();
  // The method is checked before the database, so an unknown method is answered even when no user
  // is signed in.
  if (method != firestore_channel::kQueryGet && method != firestore_channel::kBatchCommit) {
    answerUnknownMethod(responder, method);
    return;
  }
  engine::MessengerError refusal;
  Database* db = database(message, refusal);
  if (db == nullptr) {
    responder.error(refusal);
    return;
  }
  // Moved into a shared pointer so the asynchronous callbacks below can answer once the handler
  // has returned.
  auto answer = std::make_shared<engine::Responder>(std::move(responder));
  cloud::FirestoreClient& client = *db->client;

  if (method == firestore_channel::kQueryGet) {
    const std::string path = message.at("path").get<std::string>();
    if (!isPath(path, true)) {
      answer->error(kInvalidArgument, "\"" + path + "\" is not a collection's path");
      return;
    }
    cloud::QueryOptions options;
    if (message.contains("limit")) {
      auto limit = message.at("limit").get<std::int64_t>();
      // Only 1 to INT_MAX fits the client's int, so a limit of 0 or 2147483648 is refused.
      if (limit < 1 || limit > std::numeric_limits<int>::max()) {
        answer->error(kInvalidArgument, "The limit must be a positive number");
        return;
      }
      options.limit = static_cast<int>(limit);
    }
    // "timing_sessions/uid/session_data_12" gives parent "timing_sessions/uid" and id
    // "session_data_12", while "users" gives parent "" and id "users".
    auto slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string collectionId = slash == std::string::npos ? path : path.substr(slash + 1);
    client.runQuery(
        parent, collectionId, options,
        [answer, &client](cloud::Result<std::vector<cloud::Document>, cloud::CloudError> result) {
          if (!result.ok()) {
            answer->error(errorFrom(result.error()));
            return;
          }
          nlohmann::json documents = nlohmann::json::array();
          for (const auto& document : result.value()) {
            documents.push_back(firestore_channel::encodeDocument(snapshotOf(client, document)));
          }
          answer->result({{"documents", documents}});
        });
    return;
  }

  // Every path is checked before anything is deleted, and the first bad one answers the whole
  // batch with an error.
  std::vector<std::string> names;
  for (const auto& write : message.at("writes")) {
    const std::string path = write.at("delete").get<std::string>();
    if (!isPath(path, false)) {
      answer->error(kInvalidArgument, "\"" + path + "\" is not a document's path");
      return;
    }
    names.push_back(client.fullName(path));
  }
  // An empty batch is answered with success and makes no call to the client.
  if (names.empty()) {
    answer->result(nlohmann::json::object());
    return;
  }
  // All names go to the client in one call, and the single result answers the whole batch.
  client.deleteDocuments(std::move(names),
                         [answer](cloud::Result<cloud::Done, cloud::CloudError> result) {
                           if (result.ok()) {
                             answer->result(nlohmann::json::object());
                           } else {
                             answer->error(errorFrom(result.error()));
                           }
                         });
}

std::optional<engine::MessengerError> FirestorePlugin::listen(const nlohmann::json& arguments,
                                                              engine::EventSink sink) {
  engine::MessengerError refusal;
  try {
    // The path is checked before the database, so a bad path is refused with invalid-argument even
    // when no one is signed in.
    const std::string path = arguments.at("path").get<std::string>();
    if (!isPath(path, true)) {
      return engine::MessengerError{
          kInvalidArgument, "\"" + path + "\" is not a collection's path", {}};
    }
    Database* db = database(arguments, refusal);
    if (db == nullptr) {
      return refusal;
    }
    // Ids start at 1 and never repeat across apps, so one map key names one stream.
    const std::uint64_t id = nextStream_++;
    const std::string appName = arguments.at("appName").get<std::string>();
    // Ends the stream's listener after the handler that asked for it has
    // returned, never inside the listener's own callback.
    auto forget = [this, alive = std::weak_ptr<bool>(alive_), appName, id] {
      cloud_.loop().post([this, alive, appName, id] {
        // Erasing an id that is already gone does nothing, so an error followed by a cancel, or
        // the reverse, erases only once.
        if (alive.expired()) {
          return;
        }
        if (auto found = databases_.find(appName); found != databases_.end()) {
          found->second.streams.erase(id);
        }
      });
    };
    auto stream = std::make_unique<Stream>(Stream{sink, nullptr});
    cloud::FirestoreClient& client = *db->client;
    stream->listener = cloud::listenToCollection(
        client, cloud_.loop(), path, listenOptions_,
        [sink, &client](const cloud::Snapshot& snapshot) {
          nlohmann::json changes = nlohmann::json::array();
          for (const auto& change : snapshot.changes) {
            changes.push_back(firestore_channel::encodeChange(
                {changeTypeOf(change.kind), snapshotOf(client, change.document)}));
          }
          sink.event({{"changes", changes}});
        },
        [sink, forget](const cloud::CloudError& error) {
          // The error ends the stream on the app side, and forget then removes it here.
          sink.error(errorFrom(error));
          forget();
        });
    // A cancel from the app side also removes the stream through forget.
    sink.onCancel(forget);
    // Stored only once the listener exists, so a failure before this point leaves nothing behind
    // in the map.
    db->streams.emplace(id, std::move(stream));
    return std::nullopt;
  } catch (const nlohmann::json::exception& e) {
    return engine::MessengerError{kInvalidArgument, e.what(), {}};
  }
}

}  // namespace tessivar::plugins
