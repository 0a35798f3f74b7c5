/*
 * Declares what the emulator tests share: Reply, a status and body with the body also parsed as
 * JSON; User, a signed-up account's credentials and tokens; the project, API key and admin token
 * constants; and EmulatorClient. EmulatorClient sends plain HTTP to one emulator port and has
 * helpers for the Identity Toolkit, secure-token, Firestore and emulator-only routes. Callers read
 * the failures the client reports through Reply::error_message() and error_status().
 */
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/testing/emulator_process.h"

namespace tessivar::emulator::testing {

// Holds a reply as seen on the wire. The raw text is kept alongside the JSON, so that failure
// messages can show bodies that were not JSON.
struct Reply {
  int status = 0;  // 0: no answer at all
  std::string text;
  nlohmann::json json;  // discarded when the body is not JSON

  std::string error_message() const;
  std::string error_status() const;
};

struct User {
  std::string email;
  std::string password;
  std::string uid;
  std::string id_token;
  std::string refresh_token;
};

// kProject appears both in every Firestore and account path and in the audience and issuer that
// tests expect inside ID tokens.
inline constexpr const char* kProject = "demo-tessivar";
// The default key for every *_raw auth call. Tests pass another key to see it refused.
inline constexpr const char* kApiKey = "demo-api-key";
// The bearer that the emulator's admin-only routes (account updates, account wipes, faults)
// require.
inline constexpr const char* kAdminToken = "owner";

// "projects/demo-tessivar/databases/(default)/documents/<relative>"
std::string document_name(const std::string& relative);
// "/v1/" + document_name(relative)
std::string firestore_path(const std::string& relative);

// Plain HTTP to a running emulator.
class EmulatorClient {
 public:
  explicit EmulatorClient(int port);

  Reply get(const std::string& path, const std::string& bearer = "");
  Reply del(const std::string& path, const std::string& bearer = "");
  Reply post(const std::string& path, const nlohmann::json& body, const std::string& bearer = "");
  Reply patch(const std::string& path, const nlohmann::json& body, const std::string& bearer = "");
  Reply post_text(const std::string& path, const std::string& body, const std::string& content_type,
                  const std::string& bearer = "");
  // Unlike the other request methods, this one has no default bearer, so callers must pass one,
  // even an empty string.
  Reply patch_text(const std::string& path, const std::string& body, const std::string& bearer);

  // Each *_raw method sends `body` unchanged and returns the raw Reply. None of them check the
  // status, so tests can probe failures.
  Reply sign_up_raw(const nlohmann::json& body, const std::string& key = kApiKey);
  Reply sign_in_raw(const nlohmann::json& body, const std::string& key = kApiKey);
  Reply refresh_raw(const std::string& form_body, const std::string& key = kApiKey);
  Reply lookup_raw(const nlohmann::json& body, const std::string& key = kApiKey);
  // A new account with a unique e-mail; fails the test when sign-up fails.
  User sign_up();
  // Signs in an existing account and fails the test on a non-200 answer. The email and password
  // are copied into the returned User.
  User sign_in(const std::string& email, const std::string& password);
  // Posts disableUser under the admin token and returns the Reply for the caller to check.
  Reply disable(const std::string& uid);
  // Revokes the refresh tokens issued before `valid_since` (seconds since 1970).
  Reply revoke_refresh_tokens(const std::string& uid, long long valid_since);

  // Creates (admin) document `id` in `collection` with `fields`.
  Reply create(const std::string& collection, const std::string& id, const nlohmann::json& fields,
               const std::string& bearer = kAdminToken);
  // Posts {"structuredQuery": …} to the parent's ":runQuery" route.
  Reply run_query(const std::string& parent, const nlohmann::json& structured_query,
                  const std::string& bearer);
  Reply commit_deletes(const std::vector<std::string>& relative_paths, const std::string& bearer);
  Reply set_faults(const nlohmann::json& settings);

 private:
  Reply wrap(const httplib::Result& result);
  Reply update_account(const nlohmann::json& body);
  httplib::Headers headers(const std::string& bearer) const;

  // Used by every request. It is built once, in the constructor, for a fixed host and port.
  httplib::Client http_;
};

}  // namespace tessivar::emulator::testing
