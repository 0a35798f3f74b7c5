#include "tools/cloud-emulator/tests/emulator_client.h"

#include <atomic>

#include <gtest/gtest.h>

namespace tessivar::emulator::testing {

// Yields "" when the body was not a JSON object or has no "error" member, and also when that
// member has no "message". The tests compare the result with a literal, so an empty value simply
// fails the comparison.
std::string Reply::error_message() const {
  return json.is_object() && json.contains("error") ? json["error"].value("message", "") : "";
}

// Same lookup as error_message(), but on the "status" member, for example "INVALID_ARGUMENT" or
// "UNAUTHENTICATED".
std::string Reply::error_status() const {
  return json.is_object() && json.contains("error") ? json["error"].value("status", "") : "";
}

// An empty `relative` yields the documents root with no trailing slash. commit_deletes() relies on
// that to reach the root's ":commit".
std::string document_name(const std::string& relative) {
  return std::string("projects/") + kProject + "/databases/(default)/documents" +
         (relative.empty() ? "" : "/" + relative);
}

std::string firestore_path(const std::string& relative) {
  return "/v1/" + document_name(relative);
}

// A 60-second read timeout, so that a slow emulator answer is still read rather than reported as a
// missing reply.
EmulatorClient::EmulatorClient(int port) : http_("127.0.0.1", port) {
  http_.set_read_timeout(60, 0);
}

// An empty bearer sends no Authorization header at all. That is how the tests exercise requests
// that carry no token.
httplib::Headers EmulatorClient::headers(const std::string& bearer) const {
  httplib::Headers out;
  if (!bearer.empty()) {
    out.emplace("Authorization", "Bearer " + bearer);
  }
  return out;
}

// A request that got no response at all (for example, no connection) leaves status 0, empty text
// and a null json.
Reply EmulatorClient::wrap(const httplib::Result& result) {
  Reply reply;
  if (!result) {
    return reply;
  }
  reply.status = result->status;
  reply.text = result->body;
  // With exceptions turned off, a body that is not JSON becomes a discarded value instead of
  // throwing. Callers can therefore still read status and text.
  reply.json = nlohmann::json::parse(reply.text, nullptr, false);
  return reply;
}

Reply EmulatorClient::get(const std::string& path, const std::string& bearer) {
  return wrap(http_.Get(path, headers(bearer)));
}

Reply EmulatorClient::del(const std::string& path, const std::string& bearer) {
  return wrap(http_.Delete(path, headers(bearer)));
}

Reply EmulatorClient::post(const std::string& path, const nlohmann::json& body,
                           const std::string& bearer) {
  // The JSON is serialised with dump() and always sent as application/json.
  return post_text(path, body.dump(), "application/json", bearer);
}

Reply EmulatorClient::patch(const std::string& path, const nlohmann::json& body,
                            const std::string& bearer) {
  // PATCH always carries a JSON content type, so it needs no content_type parameter.
  return patch_text(path, body.dump(), bearer);
}

Reply EmulatorClient::post_text(const std::string& path, const std::string& body,
                                const std::string& content_type, const std::string& bearer) {
  return wrap(http_.Post(path, headers(bearer), body, content_type));
}

Reply EmulatorClient::patch_text(const std::string& path, const std::string& body,
                                 const std::string& bearer) {
  return wrap(http_.Patch(path, headers(bearer), body, "application/json"));
}

Reply EmulatorClient::sign_up_raw(const nlohmann::json& body, const std::string& key) {
  // The key is appended as given. An empty key produces "?key=", which the tests use as the
  // missing-key case.
  return post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=" + key, body);
}

Reply EmulatorClient::sign_in_raw(const nlohmann::json& body, const std::string& key) {
  return post("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=" + key, body);
}

Reply EmulatorClient::refresh_raw(const std::string& form_body, const std::string& key) {
  // The form body goes out exactly as the caller wrote it, already URL-encoded, under the form
  // content type the token route reads.
  return post_text("/securetoken.googleapis.com/v1/token?key=" + key, form_body,
                   "application/x-www-form-urlencoded");
}

Reply EmulatorClient::lookup_raw(const nlohmann::json& body, const std::string& key) {
  return post("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=" + key, body);
}

User EmulatorClient::sign_up() {
  // One static counter for the whole test program, across every client and emulator, so each call
  // gets a distinct e-mail (operator1@…, operator2@…). It is atomic, so concurrent calls cannot
  // share a number.
  static std::atomic<int> counter{0};
  User user;
  user.email = "operator" + std::to_string(++counter) + "@example.com";
  // Eleven characters, above the six that sign-up demands of a password.
  user.password = "correct horse";
  Reply reply = sign_up_raw(
      {{"email", user.email}, {"password", user.password}, {"returnSecureToken", true}});
  EXPECT_EQ(reply.status, 200) << reply.text;
  if (reply.status == 200) {
    user.uid = reply.json.value("localId", "");
    user.id_token = reply.json.value("idToken", "");
    user.refresh_token = reply.json.value("refreshToken", "");
  }
  return user;
}

User EmulatorClient::sign_in(const std::string& email, const std::string& password) {
  Reply reply =
      sign_in_raw({{"email", email}, {"password", password}, {"returnSecureToken", true}});
  EXPECT_EQ(reply.status, 200) << reply.text;
  // Aggregate initialisation in member order: email, password, then empty uid, id_token and
  // refresh_token.
  User user{email, password, "", "", ""};
  if (reply.status == 200) {
    user.uid = reply.json.value("localId", "");
    user.id_token = reply.json.value("idToken", "");
    user.refresh_token = reply.json.value("refreshToken", "");
  }
  return user;
}

Reply EmulatorClient::disable(const std::string& uid) {
  return update_account({{"localId", uid}, {"disableUser", true}});
}

// validSince as the API writes an int64: a decimal string.
Reply EmulatorClient::revoke_refresh_tokens(const std::string& uid, long long valid_since) {
  // The seconds are sent as a decimal string, which the update route accepts just as it accepts a
  // JSON number.
  return update_account({{"localId", uid}, {"validSince", std::to_string(valid_since)}});
}

// Every account update is sent under the admin bearer. Without it the update route answers 401.
Reply EmulatorClient::update_account(const nlohmann::json& body) {
  return post(
      std::string("/identitytoolkit.googleapis.com/v1/projects/") + kProject + "/accounts:update",
      body, kAdminToken);
}

Reply EmulatorClient::create(const std::string& collection, const std::string& id,
                             const nlohmann::json& fields, const std::string& bearer) {
  // The document id travels in the query string, and the fields are wrapped in a {"fields": …}
  // object.
  return post(firestore_path(collection) + "?documentId=" + id, {{"fields", fields}}, bearer);
}

Reply EmulatorClient::run_query(const std::string& parent, const nlohmann::json& structured_query,
                                const std::string& bearer) {
  return post(firestore_path(parent) + ":runQuery", {{"structuredQuery", structured_query}},
              bearer);
}

// Commit writes name documents by their full resource name, not by their URL path, so each
// relative path goes through document_name(). All deletes go out in one request to the documents
// root's ":commit".
Reply EmulatorClient::commit_deletes(const std::vector<std::string>& relative_paths,
                                     const std::string& bearer) {
  nlohmann::json writes = nlohmann::json::array();
  for (const auto& path : relative_paths) {
    writes.push_back({{"delete", document_name(path)}});
  }
  return post(firestore_path("") + ":commit", {{"writes", writes}}, bearer);
}

// Fault settings go to the emulator's own route under the admin token.
Reply EmulatorClient::set_faults(const nlohmann::json& settings) {
  return post("/emulator/v1/faults", settings, kAdminToken);
}

}  // namespace tessivar::emulator::testing
