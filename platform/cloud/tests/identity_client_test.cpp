/*
 * Tests IdentityClient against the emulator's auth endpoints: password sign-in, token refresh, and
 * how each failure is named. They also test AuthSession's choice between a refresh and the token
 * it holds. Each helper builds its own IdentityClient on the shared transport and waits for the
 * result through await. A failure must carry its code and a text form starting
 * "[authentication/code] ", and that text must never contain the password.
 */
#include "platform/cloud/identity_client.h"

#include "platform/cloud/auth_session.h"
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using SignInResult = Result<Tokens, AuthError>;

class IdentityClientTest : public EmulatorTest {
 protected:
  // A fresh client per call lets a test pass endpoints with another base URL or API key.
  SignInResult signIn(const std::string& email, const std::string& password,
                      const IdentityEndpoints& endpoints) {
    IdentityClient client(*transport, endpoints);
    return await<SignInResult>([&](IdentityClient::Completion done) {
      client.signInWithPassword(email, password, std::move(done));
    });
  }
  SignInResult signIn(const std::string& email, const std::string& password) {
    return signIn(email, password, identityEndpoints(url));
  }
  SignInResult refresh(const std::string& refreshToken) {
    IdentityClient client(*transport, identityEndpoints(url));
    return await<SignInResult>(
        [&](IdentityClient::Completion done) { client.refresh(refreshToken, std::move(done)); });
  }
};

TEST_F(IdentityClientTest, SignsInAUserWhoSignedUp) {
  Tokens created = signUp("timer@example.com", "right-pass");
  SignInResult result = signIn("timer@example.com", "right-pass");
  ASSERT_TRUE(result.ok()) << result.error().toString();
  EXPECT_EQ(result.value().uid, created.uid);
  EXPECT_EQ(result.value().email, "timer@example.com");
  EXPECT_FALSE(result.value().idToken.empty());
  EXPECT_FALSE(result.value().refreshToken.empty());
  EXPECT_GT(result.value().expiresIn.count(), 0);
}

// The name only labels the case; code is the error code the sign-in must report.
struct FailureCase {
  const char* name;
  const char* email;
  const char* password;
  const char* code;
};

// gtest finds this overload by argument lookup and prints only the case name, so failure output
// never shows the struct's raw bytes or the password.
void PrintTo(const FailureCase& row, std::ostream* out) {
  *out << row.name;
}

class SignInFailure : public IdentityClientTest,
                      public ::testing::WithParamInterface<FailureCase> {};

// Each case first creates a working account and a disabled one, so wrong-password and
// user-disabled have accounts to fail against.
TEST_P(SignInFailure, GivesItsCodeInTheAppsTextForm) {
  signUp("timer@example.com", "right-pass");
  Tokens disabled = signUp("off@example.com", "right-pass");
  disableUser(disabled.uid);
  SignInResult result = signIn(GetParam().email, GetParam().password);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, GetParam().code);
  std::string text = result.error().toString();
  EXPECT_EQ(text.rfind(std::string("[authentication/") + GetParam().code + "] ", 0), 0u) << text;
  // The text must be longer than the bare prefix and code, so a message follows them.
  EXPECT_GT(text.size(), std::string("[authentication/] ").size() + strlen(GetParam().code));
  // Nothing of the password travels into the text.
  EXPECT_EQ(text.find("right-pass"), std::string::npos);
}

// BothEmpty expects missing-email, so the email check comes before the password check. The last
// argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Credentials, SignInFailure,
    ::testing::Values(FailureCase{"WrongPassword", "timer@example.com", "wrong", "wrong-password"},
                      FailureCase{"UnknownUser", "nobody@example.com", "x", "user-not-found"},
                      FailureCase{"BadlyFormedEmail", "not-an-email", "x", "invalid-email"},
                      FailureCase{"EmptyEmail", "", "x", "missing-email"},
                      FailureCase{"EmptyPassword", "timer@example.com", "", "missing-password"},
                      FailureCase{"BothEmpty", "", "", "missing-email"},
                      FailureCase{"DisabledUser", "off@example.com", "right-pass",
                                  "user-disabled"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IdentityClientTest, BadApiKeyIsInvalidApiKey) {
  signUp("timer@example.com", "right-pass");
  // Only the API key differs from the working endpoints.
  SignInResult result =
      signIn("timer@example.com", "right-pass", identityEndpoints(url, "not-the-key"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "invalid-api-key");
}

TEST_F(IdentityClientTest, TooManyAttemptsIsTooManyRequests) {
  signUp("timer@example.com", "right-pass");
  // The emulator does not produce this error on its own here, so one 400 with the throttling
  // message is injected. The client must map that message to too-many-requests.
  failNext("auth", 1, 400,
           nlohmann::json{
               {"error",
                {{"code", 400}, {"message", "TOO_MANY_ATTEMPTS_TRY_LATER : Try again later."}}}});
  SignInResult result = signIn("timer@example.com", "right-pass");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "too-many-requests");
}

TEST_F(IdentityClientTest, NoServerIsNetworkRequestFailed) {
  // With no server on port 1 the failure is in the transport, which maps to network-request-failed
  // and keeps the usual text prefix.
  SignInResult result = signIn("timer@example.com", "x", identityEndpoints("http://127.0.0.1:1"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "network-request-failed");
  EXPECT_EQ(result.error().toString().rfind("[authentication/network-request-failed] ", 0), 0u);
}

TEST_F(IdentityClientTest, RefreshGivesANewIdTokenForTheSameUser) {
  Tokens created = signUp("timer@example.com", "right-pass");
  SignInResult result = refresh(created.refreshToken);
  ASSERT_TRUE(result.ok()) << result.error().toString();
  EXPECT_EQ(result.value().uid, created.uid);
  EXPECT_FALSE(result.value().idToken.empty());
  EXPECT_FALSE(result.value().refreshToken.empty());
}

// An unknown refresh token is marked permanent, meaning the user must sign in again rather than
// retry.
TEST_F(IdentityClientTest, RefreshOfAnUnknownTokenMeansSignInAgain) {
  SignInResult result = refresh("no-such-token");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "invalid-user-token");
  EXPECT_TRUE(result.error().permanent);
}

TEST_F(IdentityClientTest, RefreshForADisabledUserFails) {
  Tokens created = signUp("timer@example.com", "right-pass");
  disableUser(created.uid);
  SignInResult result = refresh(created.refreshToken);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "user-disabled");
}

// The session runs on a CountingTransport so that the one refresh request can be counted, and it
// keeps the user's uid and email through that refresh.
TEST_F(IdentityClientTest, SessionRefreshesATokenAboutToExpire) {
  Tokens created = signUp("timer@example.com", "right-pass");
  CountingTransport counting(*transport);
  IdentityClient client(counting, identityEndpoints(url));
  // A token that has no life left: its first use refreshes it.
  Tokens spent = created;
  // An expiry of zero seconds means the first idToken call must refresh.
  spent.expiresIn = std::chrono::seconds(0);
  AuthSession session(client, *loop, spent);
  auto token = await<Result<std::string, AuthError>>(
      [&](AuthSession::TokenCompletion done) { session.idToken(std::move(done)); });
  ASSERT_TRUE(token.ok()) << token.error().toString();
  EXPECT_EQ(counting.count("securetoken.googleapis.com/v1/token"), 1);
  EXPECT_EQ(session.uid(), created.uid);
  EXPECT_EQ(session.email(), "timer@example.com");
}

TEST_F(IdentityClientTest, SessionKeepsAFreshToken) {
  Tokens created = signUp("timer@example.com", "right-pass");
  IdentityClient client(*transport, identityEndpoints(url));
  // With the fourth argument at zero seconds and a freshly issued token, idToken hands back the
  // very token it was given, so no refresh took place.
  AuthSession session(client, *loop, created, std::chrono::seconds(0));
  auto token = await<Result<std::string, AuthError>>(
      [&](AuthSession::TokenCompletion done) { session.idToken(std::move(done)); });
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token.value(), created.idToken);
}

}  // namespace
}  // namespace tessivar::cloud::testing
