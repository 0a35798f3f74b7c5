// The native side of the cloud database: reads, commits and snapshot streams
// of the app sides, run on platform/cloud's clients with the ID token of the
// app's signed-in user.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/collection_listener.h"
#include "platform/cloud/firestore_client.h"
#include "platform/cloud/stream_listener.h"
#include "platform/engine/messenger_events.h"
#include "platform/plugins/native/cloud_context.h"

namespace tessivar::plugins {

class FirestorePlugin {
 public:
  // `listenOptions` say how the snapshot streams listen to their collections
  // (the Listen stream, or polling).
  // Handles the channels until destroyed; `cloud` must outlive it.
  FirestorePlugin(TessivarMessenger* messenger, CloudContext& cloud,
                  cloud::ListenOptions listenOptions);
  ~FirestorePlugin();
  FirestorePlugin(const FirestorePlugin&) = delete;
  FirestorePlugin& operator=(const FirestorePlugin&) = delete;

 private:
  struct Stream;
  // One app's database while one user is signed in: the client runs on that
  // user's session, and ends with it.
  struct Database {
    std::shared_ptr<cloud::AuthSession> session;
    std::unique_ptr<cloud::FirestoreClient> client;
    std::map<std::uint64_t, std::unique_ptr<Stream>> streams;
  };

  void handle(const nlohmann::json& message, engine::Responder& responder);
  std::optional<engine::MessengerError> listen(const nlohmann::json& arguments,
                                               engine::EventSink sink);
  // The database of the app named in `message`, or the reason there is none.
  Database* database(const nlohmann::json& message, engine::MessengerError& error);
  // Ends the app's streams with `reason` and forgets its database.
  void userGone(const std::string& appName, const std::string& reason);

  CloudContext& cloud_;
  cloud::ListenOptions listenOptions_;
  std::map<std::string, Database> databases_;
  std::uint64_t nextStream_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  engine::ChannelHandler channel_;
  engine::EventChannel snapshots_;
};

}  // namespace tessivar::plugins
