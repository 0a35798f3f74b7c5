/*
 * Sends the two sign-in requests of the Identity Toolkit REST API through the transport and turns
 * each answer into Tokens or an AuthError. Both requests go out as POSTs with a 30-second timeout,
 * and each completion runs the shared readAnswer with the JSON names of its own answer. The client
 * holds no state between calls, so several requests may be under way at once.
 */
#include "platform/cloud/identity_client.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/cloud/cloud_error.h"
#include "platform/cloud/url.h"

namespace tessivar::cloud {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kTimeout{30};

// The answer for a successful HTTP exchange whose body is not a JSON object or lacks a required
// fact.
AuthError malformedAnswer() {
  return {"internal-error", "The sign-in server gave an answer that could not be read.", false};
}

// A missing key and a value of another type both give an empty string, so readAnswer treats a
// wrong type like an absent field.
std::string stringField(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The lifetime arrives as a decimal string that must be consumed whole: "3600" gives 3600 s, while
// "3600s", "", "-5", "0" or a number too large for long long all give 0, which readAnswer rejects.
std::chrono::seconds seconds(const std::string& text) {
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value <= 0) {
    return std::chrono::seconds(0);
  }
  return std::chrono::seconds(value);
}

// Both answers carry the same facts under different names.
struct AnswerNames {
  const char* uid;
  const char* idToken;
  const char* refreshToken;
  const char* expiresIn;
};
constexpr AnswerNames kSignInNames{"localId", "idToken", "refreshToken", "expiresIn"};
constexpr AnswerNames kRefreshNames{"user_id", "id_token", "refresh_token", "expires_in"};

Result<Tokens, AuthError> readAnswer(const HttpResult& result, const AnswerNames& names) {
  if (!isSuccess(result))
    return authErrorFrom(result);
  // Parsed without exceptions: a body that is not JSON comes back discarded, which is not an
  // object.
  auto body = json::parse(result.response->body, nullptr, false);
  if (!body.is_object())
    return malformedAnswer();
  Tokens tokens;
  tokens.uid = stringField(body, names.uid);
  tokens.email = stringField(body, "email");
  tokens.idToken = stringField(body, names.idToken);
  tokens.refreshToken = stringField(body, names.refreshToken);
  tokens.expiresIn = seconds(stringField(body, names.expiresIn));
  // The e-mail is the one fact not required, since a refresh answer does not carry it.
  if (tokens.uid.empty() || tokens.idToken.empty() || tokens.refreshToken.empty() ||
      tokens.expiresIn.count() == 0) {
    return malformedAnswer();
  }
  return tokens;
}

}  // namespace

IdentityClient::IdentityClient(HttpTransport& transport, IdentityEndpoints endpoints)
    : transport_(transport), endpoints_(std::move(endpoints)) {}

void IdentityClient::signInWithPassword(const std::string& email, const std::string& password,
                                        Completion done) {
  HttpRequest request;
  request.method = "POST";
  request.url =
      endpoints_.signInBase + "accounts:signInWithPassword?key=" + percentEncode(endpoints_.apiKey);
  request.headers = {{"Content-Type", "application/json"}};
  // Built as JSON, so quotes or backslashes in the e-mail or password are escaped rather than
  // breaking the body.
  request.body = json{{"email", email}, {"password", password}, {"returnSecureToken", true}}.dump();
  request.timeout = kTimeout;
  // The completion is moved into the transport's callback, so it runs once, on the loop's thread,
  // or never if the transport is destroyed first.
  transport_.send(std::move(request), [done = std::move(done)](HttpResult result) {
    done(readAnswer(result, kSignInNames));
  });
}

void IdentityClient::refresh(const std::string& refreshToken, Completion done) {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoints_.refreshBase + "token?key=" + percentEncode(endpoints_.apiKey);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The token is percent-encoded so that an '&' or '=' inside it cannot split the form into other
  // fields.
  request.body = "grant_type=refresh_token&refresh_token=" + percentEncode(refreshToken);
  request.timeout = kTimeout;
  transport_.send(std::move(request), [done = std::move(done)](HttpResult result) {
    done(readAnswer(result, kRefreshNames));
  });
}

}  // namespace tessivar::cloud
