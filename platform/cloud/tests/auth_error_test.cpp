/*
 * Checks that authErrorFrom turns each kind of server answer into a short code and a permanent
 * flag, with a non-empty message. The answers include a JSON error body naming the failure, a 503,
 * a body that is not JSON, and no connection at all. The cases form a table run through a
 * value-parameterized suite, each test named after its row. A last test checks the text form of an
 * error.
 */
#include "platform/cloud/auth_error.h"

#include <gtest/gtest.h>

namespace tessivar::cloud {
namespace {

// An answer with no headers and an empty transport error, so only the status and body can drive
// the mapping.
HttpResult answer(int status, const std::string& body) {
  return HttpResult{HttpResponse{status, {}, body}, {}};
}

// For example, errorBody("X", "Y") gives {"error":{"code":400,"message":"X","status":"Y"}}, and
// without a status that field is left out. The message is pasted in unescaped, so it must hold no
// quote or backslash.
std::string errorBody(const std::string& message, const std::string& status = "") {
  std::string body = R"({"error":{"code":400,"message":")" + message + "\"";
  if (!status.empty())
    body += R"(,"status":")" + status + "\"";
  return body + "}}";
}

struct Case {
  const char* name;
  HttpResult result;
  const char* code;
  // Expected flag: false for the throttling row and for both network failures, true for every
  // other row.
  bool permanent;
};

// Lets gtest print a failing parameter by its row name instead of its raw bytes.
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

class AuthErrorMapping : public testing::TestWithParam<Case> {};

TEST_P(AuthErrorMapping, GivesAShortCode) {
  AuthError error = authErrorFrom(GetParam().result);
  EXPECT_EQ(error.code, GetParam().code);
  EXPECT_EQ(error.permanent, GetParam().permanent);
  EXPECT_FALSE(error.message.empty());
}

// The last lambda turns each row name into the test name, so names must be unique and usable as
// identifiers. The throttling row keeps detail after " : " in its message and still must map to
// too-many-requests.
INSTANTIATE_TEST_SUITE_P(
    ServerAnswers, AuthErrorMapping,
    testing::Values(
        Case{"EmailNotFound", answer(400, errorBody("EMAIL_NOT_FOUND")), "user-not-found", true},
        Case{"InvalidPassword", answer(400, errorBody("INVALID_PASSWORD")), "wrong-password", true},
        Case{"HiddenWhichFailed", answer(400, errorBody("INVALID_LOGIN_CREDENTIALS")),
             "invalid-credential", true},
        Case{"Disabled", answer(400, errorBody("USER_DISABLED")), "user-disabled", true},
        Case{"InvalidEmail", answer(400, errorBody("INVALID_EMAIL")), "invalid-email", true},
        Case{"MissingEmail", answer(400, errorBody("MISSING_EMAIL")), "missing-email", true},
        Case{"MissingPassword", answer(400, errorBody("MISSING_PASSWORD")), "missing-password",
             true},
        Case{"TooManyWithDetail",
             answer(400, errorBody("TOO_MANY_ATTEMPTS_TRY_LATER : Access has been disabled")),
             "too-many-requests", false},
        Case{"BadApiKey",
             answer(400, errorBody("API key not valid. Please pass a valid API key.",
                                   "INVALID_ARGUMENT")),
             "invalid-api-key", true},
        Case{"RefreshTokenExpired", answer(400, errorBody("TOKEN_EXPIRED")), "user-token-expired",
             true},
        Case{"RefreshTokenInvalid", answer(400, errorBody("INVALID_REFRESH_TOKEN")),
             "invalid-user-token", true},
        Case{"ServerDown", answer(503, "{}"), "network-request-failed", false},
        Case{"NotJson", answer(400, "<html>"), "internal-error", true},
        Case{"NoConnection", HttpResult{std::nullopt, "cannot connect"}, "network-request-failed",
             false}),
    [](const auto& row) { return std::string(row.param.name); });

// The text form is "[authentication/CODE] MESSAGE".
TEST(AuthError, TextFormNamesTheComponentAndCode) {
  AuthError error{"wrong-password", "The password is not correct.", true};
  EXPECT_EQ(error.toString(), "[authentication/wrong-password] The password is not correct.");
}

}  // namespace
}  // namespace tessivar::cloud
