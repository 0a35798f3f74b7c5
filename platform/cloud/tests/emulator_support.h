// What the tests that talk to the local cloud emulator share: its address
// (from TESSIVAR_EMULATOR_URL, set by cmake/with-cloud-emulator), a loop and
// a transport, and the administrative REST calls that set up users, records
// and faults.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/cloud/firestore_client.h"
#include "platform/cloud/http_transport.h"
#include "platform/cloud/identity_client.h"

namespace tessivar::cloud::testing {

inline constexpr const char* kProject = "demo-tessivar";
inline constexpr const char* kApiKey = "demo-api-key";
inline constexpr const char* kAdminToken = "owner";

// Empty when the tests run without an emulator; the fixtures then skip.
std::string emulatorUrl();

IdentityEndpoints identityEndpoints(const std::string& url, const std::string& apiKey = kApiKey);
FirestoreEndpoint firestoreEndpoint(const std::string& url);

// Backoff short enough for tests, with its jitter fixed.
BackoffPolicy fastBackoff();
inline double noJitter() {
  return 0.5;
}

// Counts the requests that pass, by a piece of their URL, so tests can wait
// for "three more looks" instead of for a time.
class CountingTransport final : public HttpTransport {
 public:
  explicit CountingTransport(HttpTransport& inner) : inner_(inner) {}
  void send(HttpRequest request, HttpCompletion done) override;
  bool handsOutPiecesAsTheyCome() const override {
    return !saysPiecesAreHeldBack && inner_.handsOutPiecesAsTheyCome();
  }
  int count(const std::string& urlPart) const;

  // Stands for a client that holds streamed pieces back.
  bool saysPiecesAreHeldBack = false;

 private:
  HttpTransport& inner_;
  std::vector<std::string> urls_;
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs the loop until `start`'s completion has run and returns its value.
  template <typename R>
  R await(const std::function<void(std::function<void(R)>)>& start,
          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::optional<R> out;
    start([&](R value) { out.emplace(std::move(value)); });
    if (!loop->runUntil([&] { return out.has_value(); }, timeout)) {
      throw std::runtime_error("no answer in time");
    }
    return std::move(*out);
  }
  void runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Administrative REST calls, answered synchronously; each fails the test
  // on an unexpected status.
  HttpResult call(const std::string& method, const std::string& pathAndQuery,
                  const nlohmann::json& body, bool admin = true);
  Tokens signUp(const std::string& email, const std::string& password = "secret-pass");
  void disableUser(const std::string& uid);
  // `collection` is below the documents root; fields in REST form.
  void createDocument(const std::string& collection, const std::string& id,
                      const nlohmann::json& fields);
  // Many documents at once, several requests in flight.
  void createDocuments(const std::string& collection, int count,
                       const std::function<nlohmann::json(int)>& fieldsOf,
                       const std::string& idPrefix = "d");
  void patchDocument(const std::string& path, const nlohmann::json& fields);
  void deleteDocument(const std::string& path);
  void failNext(const std::string& target, int count, int status,
                const std::optional<nlohmann::json>& body = std::nullopt);
  void delayAnswers(const std::string& target, int ms);

  // The record fields in REST form, with `time` and `bib` given.
  static nlohmann::json recordFields(long long time, long long bib = 1);
  static std::string sessionPath(const std::string& uid, int session);

  std::string url;
  std::unique_ptr<runtime::EventLoop> loop;
  std::unique_ptr<HttpTransport> transport;
};

// A signed-in user with a session and a Firestore client.
class SignedInTest : public EmulatorTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<CountingTransport> counting;
  std::unique_ptr<IdentityClient> identity;
  std::unique_ptr<AuthSession> session;
  std::unique_ptr<FirestoreClient> firestore;
  Tokens user;
};

}  // namespace tessivar::cloud::testing
