// The cloud emulator named by TESSIVAR_EMULATOR_URL as the tests set it up:
// accounts made through its sign-up route, documents written and removed
// through its administrative bearer token, as a timing device would; and the
// three native sides talking to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cloud/cloud_options.h"
#include "platform/cloud/field_value_json.h"
#include "platform/cloud/http_transport.h"
#include "platform/plugins/cloud_firestore/native/firestore_plugin.h"
#include "platform/plugins/firebase_auth/native/auth_plugin.h"
#include "platform/plugins/firebase_core/native/core_plugin.h"
#include "platform/plugins/tests/plugin_test_support.h"

namespace tessivar::plugins::testing {

// The build's cloud options (they name the emulator's demo project).
inline CloudOptions buildOptions() {
  const auto& o = cloud::kCloudOptions;
  return {
      std::string(o.apiKey),        std::string(o.appId),        std::string(o.messagingSenderId),
      std::string(o.projectId),     std::string(o.authDomain),   std::string(o.databaseURL),
      std::string(o.storageBucket), std::string(o.measurementId)};
}

// Endpoints of the cloud emulator at `origin` ("http://127.0.0.1:PORT").
inline CloudEndpoints emulatorEndpoints(const std::string& origin) {
  return {origin + "/identitytoolkit.googleapis.com/v1/",
          origin + "/securetoken.googleapis.com/v1/", origin + "/v1/"};
}

// The three native sides over one cloud context, as the host registers them.
struct NativeSides {
  NativeSides(TessivarMessenger* messenger, runtime::EventLoop& loop,
              cloud::HttpTransport& transport, const CloudEndpoints& endpoints,
              CredentialStore& credentials)
      : context(loop, transport, endpoints, credentials),
        firestore(messenger, context, {std::chrono::milliseconds(50), {}, 300}),
        auth(messenger, context),
        core(messenger, context.apps()) {}

  CloudContext context;
  FirestorePlugin firestore;
  AuthPlugin auth;
  CorePlugin core;
};

// The emulator's origin, or none when the tests run without one.
inline std::optional<std::string> emulatorUrl() {
  const char* url = std::getenv("TESSIVAR_EMULATOR_URL");
  if (url == nullptr || *url == '\0') {
    return std::nullopt;
  }
  std::string origin(url);
  while (!origin.empty() && origin.back() == '/') {
    origin.pop_back();
  }
  return origin;
}

inline constexpr const char* kNoEmulator =
    "TESSIVAR_EMULATOR_URL is not set: these tests need the cloud emulator (run them through "
    "ctest, which starts it)";

class EmulatorAdmin {
 public:
  EmulatorAdmin(runtime::EventLoop& loop, cloud::HttpTransport& transport, std::string origin)
      : loop_(loop), transport_(transport), origin_(std::move(origin)) {}

  // A new account whose e-mail no other test uses.
  AuthUser signUp(const std::string& password) {
    static std::atomic<int> counter{0};
    std::string email =
        "operator-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
        "-" + std::to_string(++counter) + "@tessivar.test";
    nlohmann::json body = {{"email", email}, {"password", password}, {"returnSecureToken", true}};
    nlohmann::json answer = call("POST",
                                 "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=" +
                                     std::string(cloud::kCloudOptions.apiKey),
                                 body.dump(), false);
    return {answer.value("localId", ""), email};
  }

  // Creates or replaces the document at `path` below the document root.
  void putDocument(const std::string& path, const cloud::FieldMap& fields) {
    call("PATCH", documents() + path,
         nlohmann::json{{"fields", cloud::encodeFields(fields)}}.dump(), true);
  }

  void deleteDocument(const std::string& path) { call("DELETE", documents() + path, "", true); }

  // The identifiers of the documents of the collection at `path`, in id
  // order (at most 300).
  std::vector<std::string> documentIds(const std::string& path) {
    nlohmann::json answer = call("GET", documents() + path + "?pageSize=300", "", true);
    std::vector<std::string> ids;
    for (const nlohmann::json& document : answer.value("documents", nlohmann::json::array())) {
      const std::string name = document.value("name", "");
      ids.push_back(name.substr(name.rfind('/') + 1));
    }
    return ids;
  }

  // Disables the account: its refresh token is refused from now on.
  void disableUser(const std::string& uid) {
    updateAccount({{"localId", uid}, {"disableUser", true}});
  }

  // Revokes the account's refresh tokens as the admin SDK does, by its
  // validSince: the next second, so that a token issued in this one goes too.
  void revokeRefreshTokens(const std::string& uid) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    updateAccount({{"localId", uid}, {"validSince", std::to_string(now.count() + 1)}});
  }

  // Fails the next `count` requests to the cloud database with `status`
  // (the emulator's fault route; requests under the admin token pass).
  void failNextFirestoreRequests(int count, int status) {
    call("POST", "/emulator/v1/faults",
         nlohmann::json{{"target", "firestore"}, {"failNext", count}, {"status", status}}.dump(),
         true);
  }

  // Sets the emulator's Listen channel faults (`settings` as its fault route
  // takes them for the target "listen"); returns how many sessions were open.
  int listenFaults(nlohmann::json settings) {
    settings["target"] = "listen";
    return call("POST", "/emulator/v1/faults", settings.dump(), true).value("sessions", -1);
  }

  // The reads the emulator billed to listens on its Listen channel since the
  // last reset.
  long long listenReads() {
    return call("GET", "/emulator/v1/reads", "", true).value("reads", -1LL);
  }
  void resetListenReads() { call("DELETE", "/emulator/v1/reads", "", true); }

 private:
  std::string documents() const {
    return "/v1/projects/" + std::string(cloud::kCloudOptions.projectId) +
           "/databases/(default)/documents/";
  }

  void updateAccount(const nlohmann::json& body) {
    call("POST",
         "/identitytoolkit.googleapis.com/v1/projects/" +
             std::string(cloud::kCloudOptions.projectId) + "/accounts:update",
         body.dump(), true);
  }

  nlohmann::json call(const std::string& method, const std::string& path, std::string body,
                      bool admin) {
    cloud::HttpRequest request;
    request.method = method;
    request.url = origin_ + path;
    request.body = std::move(body);
    request.headers = {{"Content-Type", "application/json"}};
    if (admin) {
      request.headers.emplace_back("Authorization", "Bearer owner");
    }
    std::optional<cloud::HttpResult> result;
    transport_.send(std::move(request), [&](cloud::HttpResult r) { result = std::move(r); });
    waitFor(loop_, [&] { return result.has_value(); });
    if (!result || !result->response || result->response->status / 100 != 2) {
      ADD_FAILURE() << method << " " << path << " failed: "
                    << (result && result->response ? result->response->body
                        : result                   ? result->transportError
                                                   : "");
      return nlohmann::json::object();
    }
    return nlohmann::json::parse(result->response->body, nullptr, false);
  }

  runtime::EventLoop& loop_;
  cloud::HttpTransport& transport_;
  std::string origin_;
};

}  // namespace tessivar::plugins::testing
