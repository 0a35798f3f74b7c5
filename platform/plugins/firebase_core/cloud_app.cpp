/*
 * Gets the default cloud app for the app side in up to two calls on the core channel.
 * initializeCore lists the apps the native side already holds, and only when none is named
 * kDefaultAppName does initializeApp create it from the given options. Each reply is decoded into
 * a shared CloudApp::State holding the messenger, name, options and plugin constants.
 * acceptDefault then checks that the app reaches the requested services before handing a CloudApp
 * on. Errors from either call and a services mismatch both go to onError.
 */
#include "platform/plugins/firebase_core/cloud_app.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/plugins/firebase_core/cloud_app_state.h"
#include "platform/plugins/firebase_core/core_channel.h"

namespace tessivar::plugins {
namespace {

constexpr const char* kErrorPlugin = "core";

std::shared_ptr<CloudApp::State> decodeApp(const engine::MessengerClient& messenger,
                                           const nlohmann::json& app) {
  // When the native side sends no pluginConstants, an empty object is used instead.
  auto state = std::make_shared<CloudApp::State>(CloudApp::State{
      messenger, app.at("name").get<std::string>(), core_channel::decodeOptions(app.at("options")),
      app.value("pluginConstants", nlohmann::json::object())});
  return state;
}

void acceptDefault(std::shared_ptr<CloudApp::State> app, const CloudOptions& options,
                   const std::function<void(CloudApp)>& onInitialized,
                   const ErrorHandler& onError) {
  // Only apiKey, databaseURL and storageBucket are compared; an app with other values in any of
  // them is rejected as duplicate-app.
  if (!sameServices(app->options, options)) {
    if (onError) {
      onError(PluginError{kErrorPlugin, core_channel::kDuplicateApp,
                          "A cloud app named " + std::string(kDefaultAppName) +
                              " already exists with other options"});
    }
    return;
  }
  if (onInitialized) {
    onInitialized(CloudApp(std::move(app)));
  }
}

}  // namespace

const std::string& CloudApp::name() const {
  return state_->name;
}
const CloudOptions& CloudApp::options() const {
  return state_->options;
}

void initializeDefaultApp(const engine::MessengerClient& messenger, const CloudOptions& options,
                          std::function<void(CloudApp app)> onInitialized, ErrorHandler onError) {
  using AppState = std::shared_ptr<CloudApp::State>;
  // Returns the first app named kDefaultAppName, or none. A reply without "apps" makes at() throw.
  auto decodeExistingDefault = [messenger](const nlohmann::json& reply) -> std::optional<AppState> {
    for (const auto& app : reply.at("apps")) {
      if (app.at("name").get<std::string>() == kDefaultAppName) {
        return decodeApp(messenger, app);
      }
    }
    return std::nullopt;
  };
  // Captures copies of the options and both continuations, because it runs after
  // initializeDefaultApp has returned.
  auto createIfMissing = [messenger, options, onInitialized,
                          onError](std::optional<AppState> existing) {
    if (existing) {
      acceptDefault(std::move(*existing), options, onInitialized, onError);
      return;
    }
    nlohmann::json create = {{"method", core_channel::kInitializeApp},
                             {"appName", kDefaultAppName},
                             {"options", core_channel::encodeOptions(options)}};
    callMethod<AppState>(
        messenger, core_channel::kChannel, kErrorPlugin, create,
        [messenger](const nlohmann::json& reply) { return decodeApp(messenger, reply); },
        [options, onInitialized, onError](AppState created) {
          acceptDefault(std::move(created), options, onInitialized, onError);
        },
        onError);
  };
  // The decoded result of the listing decides, inside createIfMissing, whether a second call is
  // needed.
  callMethod<std::optional<AppState>>(messenger, core_channel::kChannel, kErrorPlugin,
                                      {{"method", core_channel::kInitializeCore}},
                                      decodeExistingDefault, createIfMissing, onError);
}

}  // namespace tessivar::plugins
