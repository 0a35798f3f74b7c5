/*
 * Answers the auth channel for the apps of the cloud context. Each message names a method and an
 * app, the context's AppAuth for that app does the work, and the outcome goes back through the
 * responder. handle runs inside answerMalformedAsInvalid, so the exceptions that at() and get()
 * throw on missing or mistyped fields reach it.
 */
#include "platform/plugins/firebase_auth/native/auth_plugin.h"

#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/native_errors.h"

namespace tessivar::plugins {

AuthPlugin::AuthPlugin(TessivarMessenger* messenger, CloudContext& cloud)
    : cloud_(cloud),
      channel_(messenger, auth_channel::kChannel,
               [this](const nlohmann::json& message, engine::Responder& responder) {
                 answerMalformedAsInvalid(responder, [&] { handle(message, responder); });
               }) {}

void AuthPlugin::handle(const nlohmann::json& message, engine::Responder& responder) {
  const std::string method = message.at("method").get<std::string>();
  const std::string appName = message.at("appName").get<std::string>();
  // The app must already be initialised; otherwise the no-app error is sent before the method is
  // even looked at.
  const NativeApp* app = cloud_.apps().find(appName);
  if (app == nullptr) {
    responder.error(core_channel::kNoApp, "No cloud app named " + appName + " is initialised");
    return;
  }
  AppAuth& auth = cloud_.auth(*app);
  if (method == auth_channel::kSignIn) {
    // The responder is moved into a shared_ptr because the completion runs after handle returns
    // and has to be copyable as a std::function.
    auth.signIn(message.at("email").get<std::string>(), message.at("password").get<std::string>(),
                [answer = std::make_shared<engine::Responder>(std::move(responder))](
                    cloud::Result<AuthUser, cloud::AuthError> result) {
                  if (result.ok()) {
                    answer->result({{"user", auth_channel::encodeUser(result.value())}});
                  } else {
                    answer->error(result.error().code, result.error().message);
                  }
                });
  } else if (method == auth_channel::kSignOut) {
    auth.signOut();
    // Sign-out is answered at once with an empty object; the store entry is already erased by
    // then.
    responder.result(nlohmann::json::object());
  } else {
    answerUnknownMethod(responder, method);
  }
}

}  // namespace tessivar::plugins
