// What the app side and the native side of the authentication say to each
// other on their channel. Messages are JSON objects with a "method" and the
// name of the app they belong to.
//
//   signInWithEmailAndPassword {"appName", "email", "password"} -> {"user": User}
//   signOut                    {"appName"}                      -> {}
//
//   User = {"uid", "email"}
//
// Errors carry the authentication's own code ("wrong-password", ...) and a
// sentence. The user still signed in from an earlier run reaches the app side
// at initialisation, in the app's plugin constants under kPluginConstantsKey:
// {"currentUser": User or null}.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessivar::plugins {

struct AuthUser {
  std::string uid;
  std::string email;
  bool operator==(const AuthUser&) const = default;
};

namespace auth_channel {

inline constexpr const char* kChannel = "tessivar/firebase_auth";
inline constexpr const char* kPluginConstantsKey = "firebase_auth";
inline constexpr const char* kSignIn = "signInWithEmailAndPassword";
inline constexpr const char* kSignOut = "signOut";

// The plugin name in the errors' text form "[authentication/CODE] MESSAGE".
inline constexpr const char* kErrorPlugin = "authentication";

// null for no user.
nlohmann::json encodeUser(const std::optional<AuthUser>& user);
// Throws nlohmann::json::exception for a malformed user.
std::optional<AuthUser> decodeUser(const nlohmann::json& user);

}  // namespace auth_channel
}  // namespace tessivar::plugins
