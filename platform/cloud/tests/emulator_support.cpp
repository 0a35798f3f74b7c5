/*
 * Helpers for the tests that run against the local cloud emulator. The emulator's address comes
 * from the environment, and an empty value makes the fixtures skip. EmulatorTest builds a loop and
 * a transport, clears the emulator's faults, documents and accounts, and makes blocking
 * administrative REST calls by running the loop until each answer arrives. SignedInTest then signs
 * up a user and builds the identity client, the auth session and the Firestore client over a
 * CountingTransport. Administrative calls go through the plain transport, so they never add to the
 * counts that tests wait on.
 */
#include "platform/cloud/tests/emulator_support.h"

#include <cstdlib>

#include "platform/cloud/auth_session.h"
#include "platform/cloud/field_value_json.h"
#include "platform/cloud/url.h"

namespace tessivar::cloud::testing {

using nlohmann::json;

std::string emulatorUrl() {
  const char* value = std::getenv("TESSIVAR_EMULATOR_URL");
  // An unset variable gives an empty string, which EmulatorTest::SetUp treats as "no emulator".
  return value == nullptr ? std::string() : std::string(value);
}

IdentityEndpoints identityEndpoints(const std::string& url, const std::string& apiKey) {
  return {url + "/identitytoolkit.googleapis.com/v1/", url + "/securetoken.googleapis.com/v1/",
          apiKey};
}

FirestoreEndpoint firestoreEndpoint(const std::string& url) {
  return {url + "/v1/", kProject};
}

BackoffPolicy fastBackoff() {
  BackoffPolicy policy;
  // A 5 ms first delay capped at 40 ms; the other backoff fields keep their defaults.
  policy.initial = std::chrono::milliseconds(5);
  policy.max = std::chrono::milliseconds(40);
  return policy;
}

void CountingTransport::send(HttpRequest request, HttpCompletion done) {
  // The URL is recorded before the request is forwarded, so counts rise when a request goes out,
  // not when it is answered.
  urls_.push_back(request.url);
  inner_.send(std::move(request), std::move(done));
}

int CountingTransport::count(const std::string& urlPart) const {
  int n = 0;
  for (const auto& u : urls_)
    n += u.find(urlPart) != std::string::npos ? 1 : 0;
  return n;
}

void EmulatorTest::SetUp() {
  url = emulatorUrl();
  if (url.empty()) {
    // GTEST_SKIP returns from SetUp, and nothing below it runs.
    GTEST_SKIP() << "TESSIVAR_EMULATOR_URL is not set; run the test through "
                    "cmake/with-cloud-emulator (ctest does) to test against the local cloud "
                    "emulator";
  }
  loop = runtime::makeEventLoop();
  transport = makeHttpTransport(*loop);
  std::string project = std::string("/emulator/v1/projects/") + kProject;
  // Faults are cleared first, so the two deletes after it are not failed or delayed by faults left
  // over from an earlier test.
  call("DELETE", "/emulator/v1/faults", nullptr);
  call("DELETE", project + "/databases/(default)/documents", nullptr);
  call("DELETE", project + "/accounts", nullptr);
}

void EmulatorTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // A condition still unmet at the timeout throws, ending the test instead of letting it hang.
  if (!loop->runUntil(done, timeout))
    throw std::runtime_error("condition not met in time");
}

HttpResult EmulatorTest::call(const std::string& method, const std::string& pathAndQuery,
                              const json& body, bool admin) {
  HttpRequest request;
  request.method = method;
  request.url = url + pathAndQuery;
  // A null body sends neither a content type nor a body, as the DELETE calls need.
  if (!body.is_null()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump();
  }
  if (admin)
    request.headers.emplace_back("Authorization", std::string("Bearer ") + kAdminToken);
  // The lambda runs inside await before it returns, so moving from `request` there is done once.
  HttpResult result = await<HttpResult>([&](std::function<void(HttpResult)> done) {
    transport->send(std::move(request), std::move(done));
  });
  // Failure is reported but the result is still returned, and callers such as signUp go on to read
  // it.
  if (!isSuccess(result)) {
    ADD_FAILURE() << method << " " << pathAndQuery << ": "
                  << (result.response
                          ? std::to_string(result.response->status) + " " + result.response->body
                          : result.transportError);
  }
  return result;
}

Tokens EmulatorTest::signUp(const std::string& email, const std::string& password) {
  HttpResult result =
      call("POST", std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=") + kApiKey,
           {{"email", email}, {"password", password}, {"returnSecureToken", true}}, false);
  json answer = json::parse(result.response->body);
  return {answer["localId"], answer["email"], answer["idToken"], answer["refreshToken"],
          std::chrono::seconds(std::stoll(answer["expiresIn"].get<std::string>()))};
}

void EmulatorTest::disableUser(const std::string& uid) {
  call("POST",
       std::string("/identitytoolkit.googleapis.com/v1/projects/") + kProject + "/accounts:update",
       {{"localId", uid}, {"disableUser", true}});
}

static std::string documentsUrlPath() {
  return std::string("/v1/projects/") + kProject + "/databases/(default)/documents/";
}

void EmulatorTest::createDocument(const std::string& collection, const std::string& id,
                                  const json& fields) {
  // The collection path is encoded segment by segment and the id as one query value.
  call("POST", documentsUrlPath() + encodePath(collection) + "?documentId=" + percentEncode(id),
       {{"fields", fields}});
}

void EmulatorTest::createDocuments(const std::string& collection, int count,
                                   const std::function<json(int)>& fieldsOf,
                                   const std::string& idPrefix) {
  // At most six requests are in flight at once; each completion starts the next until all `count`
  // have been sent.
  constexpr int kInFlight = 6;
  int next = 0;
  int finished = 0;
  int failed = 0;
  // The callbacks refer to these locals, so the function must not return before every completion
  // has run; runUntil below waits for exactly that.
  std::function<void()> startOne = [&] {
    int i = next++;
    HttpRequest request;
    request.method = "POST";
    request.url = url + documentsUrlPath() + encodePath(collection) +
                  "?documentId=" + percentEncode(idPrefix + std::to_string(100000 + i));
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", std::string("Bearer ") + kAdminToken}};
    request.body = json{{"fields", fieldsOf(i)}}.dump();
    transport->send(std::move(request), [&](HttpResult result) {
      ++finished;
      if (!isSuccess(result))
        ++failed;
      if (next < count)
        startOne();
    });
  };
  // With a count of 0, nothing starts and the wait below ends at once.
  for (int i = 0; i < std::min(kInFlight, count); ++i)
    startOne();
  // Bulk creation gets 300 seconds instead of the default 60.
  runUntil([&] { return finished == count; }, std::chrono::seconds(300));
  ASSERT_EQ(failed, 0);
}

void EmulatorTest::patchDocument(const std::string& path, const json& fields) {
  call("PATCH", documentsUrlPath() + encodePath(path), {{"fields", fields}});
}

void EmulatorTest::deleteDocument(const std::string& path) {
  call("DELETE", documentsUrlPath() + encodePath(path), nullptr);
}

void EmulatorTest::failNext(const std::string& target, int count, int status,
                            const std::optional<json>& body) {
  // The emulator fails the next `count` requests to `target` with `status`, and with `body` if one
  // is given.
  json settings = {{"target", target}, {"failNext", count}, {"status", status}};
  if (body)
    settings["body"] = *body;
  call("POST", "/emulator/v1/faults", settings);
}

void EmulatorTest::delayAnswers(const std::string& target, int ms) {
  call("POST", "/emulator/v1/faults", {{"target", target}, {"delayMs", ms}});
}

json EmulatorTest::recordFields(long long time, long long bib) {
  return encodeFields({{"msgCmd", std::int64_t{0}},
                       {"bib", std::int64_t{bib}},
                       {"chN", std::int64_t{1}},
                       {"inSqn", std::int64_t{time % 10000}},
                       {"time", std::int64_t{time}}});
}

std::string EmulatorTest::sessionPath(const std::string& uid, int session) {
  return "timing_sessions/" + uid + "/session_data_" + std::to_string(session);
}

void SignedInTest::SetUp() {
  EmulatorTest::SetUp();
  // The base SetUp may have skipped, in which case there is no emulator to sign up with.
  if (IsSkipped())
    return;
  user = signUp("operator@example.com");
  // Only the client stack goes through the counting wrapper, so counts reflect the code under test
  // and not the fixture's administrative calls.
  counting = std::make_unique<CountingTransport>(*transport);
  identity = std::make_unique<IdentityClient>(*counting, identityEndpoints(url));
  session = std::make_unique<AuthSession>(*identity, *loop, user);
  // noJitter fixes the jitter at 0.5, so backoff delays repeat from run to run.
  firestore = std::make_unique<FirestoreClient>(*counting, *loop, *session, firestoreEndpoint(url),
                                                fastBackoff(), noJitter);
}

void SignedInTest::TearDown() {
  // Destroyed in the reverse order of construction, because each object was built on the one
  // before it.
  firestore.reset();
  session.reset();
  identity.reset();
  counting.reset();
}

}  // namespace tessivar::cloud::testing
