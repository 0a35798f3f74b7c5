/*
 * Converts between an optional AuthUser and its channel JSON: null for none, otherwise an object
 * with uid and email; decoding throws on a missing or non-text field.
 */
#include "platform/plugins/firebase_auth/auth_channel.h"

namespace tessivar::plugins::auth_channel {

nlohmann::json encodeUser(const std::optional<AuthUser>& user) {
  if (!user) {
    return nullptr;
  }
  return {{"uid", user->uid}, {"email", user->email}};
}

std::optional<AuthUser> decodeUser(const nlohmann::json& user) {
  if (user.is_null()) {
    return std::nullopt;
  }
  return AuthUser{user.at("uid").get<std::string>(), user.at("email").get<std::string>()};
}

}  // namespace tessivar::plugins::auth_channel
