// The native authentication's sign-in across token refreshes, against a
// canned local server that answers as the sign-in and token services would.
#include <gtest/gtest.h>

#include <deque>

#include "platform/cloud/tests/canned_server.h"
#include "platform/plugins/firebase_auth/native/app_auth.h"
#include "platform/plugins/tests/plugin_test_support.h"

namespace tessivar::plugins {
namespace {

using cloud::testing::httpAnswer;
using nlohmann::json;

class AppAuthTest : public ::testing::Test {
 protected:
  std::string answer(const std::string& head) {
    if (head.find("accounts:signInWithPassword") != std::string::npos) {
      return httpAnswer(200, json{{"localId", "u1"},
                                  {"email", "op@example.com"},
                                  {"idToken", "id-1"},
                                  {"refreshToken", "r1"},
                                  {"expiresIn", "3600"}}
                                 .dump());
    }
    if (refreshAnswers.empty())
      return httpAnswer(500, "{}");
    std::string next = refreshAnswers.front();
    refreshAnswers.pop_front();
    return next;
  }

  static std::string refreshed(const std::string& idToken, const std::string& refreshToken) {
    return httpAnswer(200, json{{"id_token", idToken},
                                {"refresh_token", refreshToken},
                                {"expires_in", "3600"},
                                {"user_id", "u1"}}
                               .dump());
  }

  void signIn() {
    bool done = false;
    auth.signIn("op@example.com", "secret", [&](auto result) {
      ASSERT_TRUE(result.ok());
      done = true;
    });
    ASSERT_TRUE(loop->runUntil([&] { return done; }, std::chrono::seconds(10)));
  }

  // Forces a refresh, as a 401 of the cloud database does, and lets the loop
  // run what follows it.
  cloud::Result<std::string, cloud::AuthError> refreshAfterRejection(const std::string& token) {
    std::optional<cloud::Result<std::string, cloud::AuthError>> result;
    auth.session()->refreshAfterRejection(token, [&](auto r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(loop->runUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
    loop->runUntil([] { return false; }, std::chrono::milliseconds(20));
    return std::move(*result);
  }

  std::optional<std::string> storedSecret() {
    auto kept = store.read(AppAuth::credentialName(app));
    return kept ? std::optional<std::string>(kept->secret) : std::nullopt;
  }

  std::unique_ptr<runtime::EventLoop> loop = runtime::makeEventLoop();
  std::unique_ptr<cloud::HttpTransport> transport = cloud::makeHttpTransport(*loop);
  std::deque<std::string> refreshAnswers;
  cloud::testing::CannedServer server{*loop, [this](const std::string& h) { return answer(h); }};
  NativeApp app{kDefaultAppName, {"key", "a", "s", "p", "d", "db", "b", "m"}};
  MemoryCredentialStore store;
  AppAuth auth{app,
               *loop,
               *transport,
               server.url() + "/identitytoolkit.googleapis.com/v1/",
               server.url() + "/securetoken.googleapis.com/v1/",
               store};
};

// The store kept the first refresh token, which the server may have revoked
// once it issued another one.
TEST_F(AppAuthTest, ARefreshTokenTheServerRotatesIsStoredAnew) {
  signIn();
  EXPECT_EQ(storedSecret(), "r1");
  refreshAnswers = {refreshed("id-2", "r2"), refreshed("id-3", "r2")};
  ASSERT_TRUE(refreshAfterRejection("id-1").ok());
  EXPECT_EQ(storedSecret(), "r2");
  ASSERT_TRUE(refreshAfterRejection("id-2").ok());
  EXPECT_EQ(storedSecret(), "r2");
  EXPECT_EQ(auth.currentUser(), (AuthUser{"u1", "op@example.com"}));
}

// A refused refresh used to leave the user signed in, on screen and in the
// store, with a session that could no longer make a single request.
TEST_F(AppAuthTest, ARefreshRefusedForGoodEndsTheSignIn) {
  signIn();
  std::vector<std::string> reasons;
  auth.onUserGone([&](const std::string& reason) { reasons.push_back(reason); });
  refreshAnswers = {
      httpAnswer(400, json{{"error", {{"code", 400}, {"message", "USER_DISABLED"}}}}.dump())};
  auto result = refreshAfterRejection("id-1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "user-disabled");
  EXPECT_EQ(auth.currentUser(), std::nullopt);
  EXPECT_EQ(auth.session(), nullptr);
  EXPECT_EQ(storedSecret(), std::nullopt) << "the next start asks to sign in";
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("user-disabled"), std::string::npos) << reasons[0];
}

TEST_F(AppAuthTest, ARefreshThatFailsForNowKeepsTheSignIn) {
  signIn();
  refreshAnswers = {httpAnswer(503, "{}")};
  ASSERT_FALSE(refreshAfterRejection("id-1").ok());
  EXPECT_EQ(auth.currentUser(), (AuthUser{"u1", "op@example.com"}));
  EXPECT_EQ(storedSecret(), "r1");
}

}  // namespace
}  // namespace tessivar::plugins
