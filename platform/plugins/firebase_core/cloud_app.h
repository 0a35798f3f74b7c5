// The app side of the app initialisation: what the application calls to get
// its default cloud app, through which it then reaches the authentication and
// the cloud database.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/firebase_core/cloud_options.h"
#include "platform/plugins/method_call.h"

namespace tessivar::plugins {

// An initialised app: cheap to copy; every copy is the same app.
class CloudApp {
 public:
  struct State;  // shared by the app sides of the three cloud plugins
  explicit CloudApp(std::shared_ptr<State> state) : state_(std::move(state)) {}

  const std::string& name() const;
  const CloudOptions& options() const;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Takes over the apps the native side already holds, creates the default app
// from `options` when there is none, and hands it to `onInitialized`. An
// existing default app that reaches other services (apiKey, databaseURL or
// storageBucket) fails with the error "duplicate-app"; the other five options
// are not compared. Both continuations run later, on the loop (or `onError` at
// once when the messenger is closed).
void initializeDefaultApp(const engine::MessengerClient& messenger, const CloudOptions& options,
                          std::function<void(CloudApp app)> onInitialized, ErrorHandler onError);

}  // namespace tessivar::plugins
