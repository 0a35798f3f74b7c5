/*
 * Answers the core channel's two methods from the shared app registry. initializeCore lists every
 * app already registered, each described by the registry. initializeApp registers one named app
 * from decoded options, or refuses it. The constructor binds the handler to the channel and wraps
 * each call, so a missing or mistyped field is answered as invalid-argument instead of escaping.
 */
#include "platform/plugins/firebase_core/native/core_plugin.h"

#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/native_errors.h"

namespace tessivar::plugins {

CorePlugin::CorePlugin(TessivarMessenger* messenger, AppRegistry& apps)
    : apps_(apps),
      channel_(messenger, core_channel::kChannel,
               [this](const nlohmann::json& message, engine::Responder& responder) {
                 answerMalformedAsInvalid(responder, [&] { handle(message, responder); });
               }) {}

void CorePlugin::handle(const nlohmann::json& message, engine::Responder& responder) {
  const std::string method = message.at("method").get<std::string>();
  if (method == core_channel::kInitializeCore) {
    nlohmann::json apps = nlohmann::json::array();
    for (const auto& [name, app] : apps_.apps()) {
      apps.push_back(apps_.describe(app));
    }
    responder.result({{"apps", apps}});
  } else if (method == core_channel::kInitializeApp) {
    const std::string name = message.at("appName").get<std::string>();
    const NativeApp* app =
        apps_.initializeApp(name, core_channel::decodeOptions(message.at("options")));
    // The registry gives null when the name is already held by an app whose options conflict; a
    // matching repeat returns the existing app and is answered as success.
    if (app == nullptr) {
      responder.error(core_channel::kDuplicateApp,
                      "A cloud app named " + name + " already exists with other options");
      return;
    }
    responder.result(apps_.describe(*app));
  } else {
    answerUnknownMethod(responder, method);
  }
}

}  // namespace tessivar::plugins
