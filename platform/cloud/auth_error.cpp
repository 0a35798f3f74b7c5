/*
 * Turns a sign-in or refresh answer that failed into an AuthError. No response at all counts as a
 * network failure. Otherwise the body's error.message, cut before " : ", is looked up in a fixed
 * table that supplies the code, the sentence and whether the failure is permanent. An
 * INVALID_ARGUMENT status that mentions an API key maps to the table's last entry. Statuses 5xx
 * and 429 count as failures that may pass, and anything else is a permanent internal error.
 */
#include "platform/cloud/auth_error.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace tessivar::cloud {
namespace {

struct KnownError {
  std::string_view serverMessage;
  std::string_view code;
  std::string_view sentence;
  bool permanent;
};

// The server's messages (a detail may follow " : "), and ours for them.
constexpr KnownError kKnownErrors[] = {
    {"EMAIL_NOT_FOUND", "user-not-found", "There is no user with this e-mail address.", true},
    {"INVALID_PASSWORD", "wrong-password", "The password is not correct.", true},
    {"INVALID_LOGIN_CREDENTIALS", "invalid-credential",
     "The e-mail address or the password is not correct.", true},
    {"USER_DISABLED", "user-disabled", "This user account has been disabled.", true},
    {"INVALID_EMAIL", "invalid-email", "The e-mail address is badly formatted.", true},
    {"MISSING_EMAIL", "missing-email", "Enter an e-mail address.", true},
    {"MISSING_PASSWORD", "missing-password", "Enter the password.", true},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests",
     "Too many attempts from this device. Try again later.", false},
    {"TOKEN_EXPIRED", "user-token-expired", "The sign-in has expired. Sign in again.", true},
    {"INVALID_REFRESH_TOKEN", "invalid-user-token",
     "The sign-in is no longer valid. Sign in again.", true},
    {"INVALID_ID_TOKEN", "invalid-user-token", "The sign-in is no longer valid. Sign in again.",
     true},
    {"USER_NOT_FOUND", "user-not-found", "This user account no longer exists.", true},
    {"API_KEY_INVALID", "invalid-api-key", "The application's API key is not valid.", true},
    {"INVALID_API_KEY", "invalid-api-key", "The application's API key is not valid.", true},
};

AuthError fromKnown(const KnownError& known) {
  return {std::string(known.code), std::string(known.sentence), known.permanent};
}

}  // namespace

std::string AuthError::toString() const {
  return "[authentication/" + code + "] " + message;
}

AuthError authErrorFrom(const HttpResult& result) {
  if (!result.response) {
    return {"network-request-failed",
            "The server could not be reached. Check the internet connection.", false};
  }
  std::string message;
  std::string status;
  // Parsing without exceptions means a body that is not JSON gives a discarded value; it is not an
  // object, so message and status stay empty.
  auto body = nlohmann::json::parse(result.response->body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const auto& error = body["error"];
    if (auto it = error.find("message"); it != error.end() && it->is_string()) {
      message = it->get<std::string>();
    }
    if (auto it = error.find("status"); it != error.end() && it->is_string()) {
      status = it->get<std::string>();
    }
  }
  // For example, "INVALID_PASSWORD : detail" becomes "INVALID_PASSWORD" for the lookup; an empty
  // message matches no entry.
  std::string_view name = message;
  if (auto colon = name.find(" : "); colon != std::string_view::npos)
    name = name.substr(0, colon);
  for (const auto& known : kKnownErrors) {
    if (name == known.serverMessage)
      return fromKnown(known);
  }
  // A bad key comes as INVALID_ARGUMENT with a sentence of its own.
  if (status == "INVALID_ARGUMENT" && message.find("API key") != std::string::npos) {
    // This depends on the table's last entry being INVALID_API_KEY, so reordering the table
    // changes what a bad key maps to.
    return fromKnown(kKnownErrors[std::size(kKnownErrors) - 1]);
  }
  const int httpStatus = result.response->status;
  // This is checked only after the table, so a 429 carrying TOO_MANY_ATTEMPTS_TRY_LATER keeps the
  // table's sentence. A 503 with an unknown message gives "The server is not available (HTTP
  // 503)." and is not permanent.
  if (httpStatus >= 500 || httpStatus == 429) {
    return {"network-request-failed",
            "The server is not available (HTTP " + std::to_string(httpStatus) + ").", false};
  }
  // For example, a 400 with no message gives "The server refused (HTTP 400)."
  return {"internal-error",
          message.empty() ? "The server refused (HTTP " + std::to_string(httpStatus) + ")."
                          : "The server refused: " + message,
          true};
}

}  // namespace tessivar::cloud
