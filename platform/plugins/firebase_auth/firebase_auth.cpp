/*
 * Keeps the app side's view of the signed-in user in this plugin's entry of the shared app state's
 * pluginConstants, and asks the native side on the auth channel to sign in or out. currentUser
 * reads that entry without sending a message, and setCurrentUser rewrites it. signIn updates it
 * only after a reply decodes to a user, while signOut clears it before its message goes out. Every
 * FirebaseAuth of one app holds the same State, so a change made through one is seen through all
 * of them.
 */
#include "platform/plugins/firebase_auth/firebase_auth.h"

#include "platform/plugins/firebase_core/cloud_app_state.h"

namespace tessivar::plugins {

std::optional<AuthUser> FirebaseAuth::currentUser() const {
  const nlohmann::json& constants = app_->pluginConstants;
  auto plugin = constants.find(auth_channel::kPluginConstantsKey);
  // A missing entry, or one that is not an object, means the native side reported nothing for this
  // plugin, so there is no user.
  if (plugin == constants.end() || !plugin->is_object()) {
    return std::nullopt;
  }
  auto user = plugin->find("currentUser");
  if (user == plugin->end()) {
    return std::nullopt;
  }
  try {
    // decodeUser may itself give none; the catch is for an entry whose JSON has the wrong shape.
    return auth_channel::decodeUser(*user);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // the native side sent no usable user
  }
}

void FirebaseAuth::setCurrentUser(const std::optional<AuthUser>& user) const {
  // operator[] inserts the entry as null when it is absent, and the check below turns it into an
  // object so the key can be set.
  nlohmann::json& plugin = app_->pluginConstants[auth_channel::kPluginConstantsKey];
  if (!plugin.is_object()) {
    plugin = nlohmann::json::object();
  }
  plugin["currentUser"] = auth_channel::encodeUser(user);
}

void FirebaseAuth::signInWithEmailAndPassword(const std::string& email, const std::string& password,
                                              std::function<void(AuthUser user)> onSignedIn,
                                              ErrorHandler onError) const {
  nlohmann::json message = {{"method", auth_channel::kSignIn},
                            {"appName", app_->name},
                            {"email", email},
                            {"password", password}};
  callMethod<AuthUser>(
      app_->messenger, auth_channel::kChannel, auth_channel::kErrorPlugin, message,
      [](const nlohmann::json& reply) {
        // A reply without "user" makes at() throw, and a null user is turned into an error as
        // well, so the continuation below only ever sees a decoded user.
        std::optional<AuthUser> user = auth_channel::decodeUser(reply.at("user"));
        if (!user) {
          throw std::runtime_error("The sign-in answered without a user");
        }
        return *user;
      },
      [self = *this, onSignedIn = std::move(onSignedIn)](AuthUser user) {
        self.setCurrentUser(user);
        if (onSignedIn) {
          onSignedIn(std::move(user));
        }
      },
      std::move(onError));
}

void FirebaseAuth::signOut(std::function<void()> onSignedOut, ErrorHandler onError) const {
  // Cleared before the message is sent, so currentUser is empty at once, even if the native side
  // fails or replies late.
  setCurrentUser(std::nullopt);
  nlohmann::json message = {{"method", auth_channel::kSignOut}, {"appName", app_->name}};
  callMethod<bool>(
      app_->messenger, auth_channel::kChannel, auth_channel::kErrorPlugin, message,
      [](const nlohmann::json&) { return true; },
      [onSignedOut = std::move(onSignedOut)](bool) {
        if (onSignedOut) {
          onSignedOut();
        }
      },
      std::move(onError));
}

}  // namespace tessivar::plugins
