#include "platform/plugins/native/cloud_context.h"

#include "platform/plugins/firebase_auth/auth_channel.h"

namespace tessivar::plugins {

CloudContext::CloudContext(runtime::EventLoop& loop, cloud::HttpTransport& transport,
                           CloudEndpoints endpoints, CredentialStore& credentials)
    : loop_(loop),
      transport_(transport),
      endpoints_(std::move(endpoints)),
      credentials_(credentials) {
  // The app side reads the current user at once, from the initialisation's
  // answer, whether or not it has talked to the authentication yet.
  apps_.setConstantsProvider(auth_channel::kPluginConstantsKey, [this](const NativeApp& app) {
    return nlohmann::json{{"currentUser", auth_channel::encodeUser(auth(app).currentUser())}};
  });
}

AppAuth& CloudContext::auth(const NativeApp& app) {
  auto& auth = auths_[app.name];
  if (!auth) {
    auth = std::make_unique<AppAuth>(app, loop_, transport_, endpoints_.signInBase,
                                     endpoints_.refreshBase, credentials_);
  }
  return *auth;
}

}  // namespace tessivar::plugins
