// The platform's transport (libcurl natively, WinHTTP on Windows) against the
// emulator running natively.
#include "platform/cloud/http_transport.h"

#include <nlohmann/json.hpp>

#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using nlohmann::json;

// No sign-in here: the tests use the raw transport against the emulator, and send blocks through
// await until the transport's completion.
class HttpTransportTest : public EmulatorTest {
 protected:
  HttpResult send(HttpRequest request) {
    return await<HttpResult>([&](std::function<void(HttpResult)> done) {
      transport->send(std::move(request), std::move(done));
    });
  }
};

std::string header(const HttpResponse& response, const std::string& name) {
  for (const auto& [n, v] : response.headers) {
    if (n == name)
      return v;
  }
  return "<none>";
}

// The sign-up endpoint serves as a JSON POST whose answer echoes the email it was sent.
TEST_F(HttpTransportTest, PostsABodyWithHeadersAndReadsTheAnswer) {
  HttpRequest request;
  request.method = "POST";
  request.url = url + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=" + kApiKey;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json{{"email", "a@example.com"}, {"password", "secret-pass"}}.dump();
  HttpResult result = send(request);
  ASSERT_TRUE(result.response) << result.transportError;
  EXPECT_EQ(result.response->status, 200);
  EXPECT_NE(header(*result.response, "content-type").find("application/json"), std::string::npos);
  EXPECT_EQ(json::parse(result.response->body)["email"], "a@example.com");
}

// No Authorization header, so the emulator answers 401. A status like that must come back as a
// response with its body, not as a transport error.
TEST_F(HttpTransportTest, GivesErrorStatusesWithTheirBody) {
  HttpRequest request;
  request.url = url + "/v1/projects/" + kProject + "/databases/(default)/documents/a/b";
  HttpResult result = send(request);
  ASSERT_TRUE(result.response) << result.transportError;
  EXPECT_EQ(result.response->status, 401);
  EXPECT_EQ(json::parse(result.response->body)["error"]["status"], "UNAUTHENTICATED");
}

// The document is created first so that the DELETE, sent with the admin bearer token, has
// something to remove.
TEST_F(HttpTransportTest, SendsOtherMethods) {
  createDocument("c", "doc", {{"n", {{"integerValue", "1"}}}});
  HttpRequest request;
  request.method = "DELETE";
  request.url = url + "/v1/projects/" + kProject + "/databases/(default)/documents/c/doc";
  request.headers = {{"Authorization", std::string("Bearer ") + kAdminToken}};
  HttpResult result = send(request);
  ASSERT_TRUE(result.response) << result.transportError;
  EXPECT_EQ(result.response->status, 200);
}

// Nothing listens on port 1 of the loopback, so there is no response and transportError is set.
// The timeout bounds the wait in case the refusal is slow.
TEST_F(HttpTransportTest, ReportsARefusedConnection) {
  HttpRequest request;
  request.url = "http://127.0.0.1:1/";
  request.timeout = std::chrono::seconds(10);
  HttpResult result = send(request);
  EXPECT_FALSE(result.response);
  EXPECT_FALSE(result.transportError.empty());
}

TEST_F(HttpTransportTest, GivesUpAfterItsTimeout) {
  // Answers are held 3000 ms, ten times the 300 ms the request allows.
  delayAnswers("firestore", 3000);
  HttpRequest request;
  request.url = url + "/v1/projects/" + kProject + "/databases/(default)/documents/a";
  request.timeout = std::chrono::milliseconds(300);
  HttpResult result = send(request);
  EXPECT_FALSE(result.response);
  EXPECT_FALSE(result.transportError.empty());
  delayAnswers("firestore", 0);
}

// The transport is destroyed while its request waits on a 300 ms delay. Its completion must never
// run, even after the answer would have arrived.
TEST_F(HttpTransportTest, NoCompletionAfterTheTransportIsGone) {
  delayAnswers("firestore", 300);
  bool called = false;
  HttpRequest request;
  request.url = url + "/v1/projects/" + kProject + "/databases/(default)/documents/a";
  transport->send(request, [&](HttpResult) { called = true; });
  transport.reset();
  transport = makeHttpTransport(*loop);
  // A second request on the new transport answers after the first one would.
  bool second = false;
  transport->send(request, [&](HttpResult) { second = true; });
  runUntil([&] { return second; });
  EXPECT_FALSE(called);
  delayAnswers("firestore", 0);
}

// 40 requests in flight together, each unauthenticated. Every one must complete once, and each
// with a 401, so refused ends equal to kCount.
TEST_F(HttpTransportTest, CarriesManyRequestsAtOnce) {
  constexpr int kCount = 40;
  int answered = 0;
  int refused = 0;
  for (int i = 0; i < kCount; ++i) {
    HttpRequest request;
    request.url = url + "/v1/projects/" + kProject + "/databases/(default)/documents/a";
    transport->send(request, [&](HttpResult result) {
      ++answered;
      refused += result.response && result.response->status == 401 ? 1 : 0;
    });
  }
  runUntil([&] { return answered == kCount; });
  EXPECT_EQ(refused, kCount);
}

}  // namespace
}  // namespace tessivar::cloud::testing
