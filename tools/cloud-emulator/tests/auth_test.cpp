// Sign-up, sign-in, token refresh and ID tokens, over HTTP against the real
// emulator binary.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/emulator_client.h"

namespace tessivar::emulator::testing {
namespace {

using nlohmann::json;

// Each test gets its own emulator process. client_ is declared after emulator_ because members
// initialise in declaration order, and client_ needs emulator_.port().
class AuthTest : public ::testing::Test {
 protected:
  EmulatorProcess emulator_;
  EmulatorClient client_{emulator_.port()};
};

// Returns the claims of a JWT by taking the text between its first two dots and decoding it from
// base64url by hand. The signature is never checked. Every 4 characters (24 bits) yield 3 bytes. A
// 2-character tail (12 bits) yields 1 byte, and its 4 leftover bits are dropped.
json claims_of(const std::string& token) {
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  std::string payload = token.substr(first + 1, second - first - 1);
  // base64url without padding -> standard alphabet for the decoder below.
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (char c : payload) {
    // Only the low bits+8 bits of buffer are ever read. The high bits can therefore wrap away
    // under unsigned arithmetic without changing the output.
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Once 8 or more bits are pending, the top 8 of them form the next byte. With bits = 12, for
      // example, bits drops to 4 and buffer >> 4 gives that byte.
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return json::parse(bytes);
}

// Checks that sign-up and a later sign-in agree on one uid and e-mail, and that the ID token
// carries the project's audience and issuer.
TEST_F(AuthTest, SignUpThenSignInGivesTokensForTheSameUser) {
  User created = client_.sign_up();
  ASSERT_FALSE(created.uid.empty());
  Reply reply = client_.sign_in_raw(
      {{"email", created.email}, {"password", created.password}, {"returnSecureToken", true}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.json["localId"], created.uid);
  EXPECT_EQ(reply.json["email"], created.email);
  EXPECT_EQ(reply.json["expiresIn"], "3600");
  EXPECT_FALSE(reply.json["refreshToken"].get<std::string>().empty());

  json claims = claims_of(reply.json["idToken"].get<std::string>());
  EXPECT_EQ(claims["sub"], created.uid);
  EXPECT_EQ(claims["user_id"], created.uid);
  EXPECT_EQ(claims["email"], created.email);
  EXPECT_EQ(claims["aud"], kProject);
  EXPECT_EQ(claims["iss"], std::string("https://securetoken.google.com/") + kProject);
  // A one-hour token life, matching the "3600" that expiresIn reported as a string.
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 3600);
}

struct AuthFailureCase {
  const char* name;
  json body;
  const char* message;
};

TEST_F(AuthTest, SignUpFailuresCarryTheirMessage) {
  // Creates the account that the first two cases collide with. Its reply is not needed.
  client_.sign_up_raw({{"email", "taken@example.com"}, {"password", "secret1"}});
  // The second case shows that e-mails are compared regardless of letter case.
  const AuthFailureCase cases[] = {
      {"email taken", {{"email", "taken@example.com"}, {"password", "secret2"}}, "EMAIL_EXISTS"},
      {"email taken, other case",
       {{"email", "Taken@Example.com"}, {"password", "secret2"}},
       "EMAIL_EXISTS"},
      {"short password",
       {{"email", "new@example.com"}, {"password", "12345"}},
       "WEAK_PASSWORD : Password should be at least 6 characters"},
      {"bad email", {{"email", "not-an-email"}, {"password", "secret1"}}, "INVALID_EMAIL"},
      {"no email", {{"password", "secret1"}}, "MISSING_EMAIL"},
      {"no password", {{"email", "new@example.com"}}, "MISSING_PASSWORD"},
  };
  for (const auto& c : cases) {
    Reply reply = client_.sign_up_raw(c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.json["error"]["code"], 400) << c.name;
    EXPECT_EQ(reply.error_message(), c.message) << c.name;
  }
}

TEST_F(AuthTest, SignInFailuresCarryTheirMessage) {
  User user = client_.sign_up();
  User disabled = client_.sign_up();
  // The disabled account is made under the admin token before any case runs, so its credentials
  // are still correct and only the disable can be the cause.
  ASSERT_EQ(client_.disable(disabled.uid).status, 200);
  const AuthFailureCase cases[] = {
      {"unknown email",
       {{"email", "nobody@example.com"}, {"password", "secret1"}},
       "EMAIL_NOT_FOUND"},
      {"wrong password",
       {{"email", user.email}, {"password", "wrong password"}},
       "INVALID_PASSWORD"},
      {"disabled user",
       {{"email", disabled.email}, {"password", disabled.password}},
       "USER_DISABLED"},
      {"bad email", {{"email", "no at sign"}, {"password", "secret1"}}, "INVALID_EMAIL"},
      {"no email", {{"password", "secret1"}}, "MISSING_EMAIL"},
      {"empty email", {{"email", ""}, {"password", "secret1"}}, "MISSING_EMAIL"},
      {"no password", {{"email", user.email}}, "MISSING_PASSWORD"},
  };
  for (const auto& c : cases) {
    Reply reply = client_.sign_in_raw(c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.error_message(), c.message) << c.name << ": " << reply.text;
  }
}

TEST_F(AuthTest, MissingOrWrongApiKeyIsRefusedOnEveryAuthRoute) {
  User user = client_.sign_up();
  json credentials = {{"email", user.email}, {"password", user.password}};
  std::string refresh = "grant_type=refresh_token&refresh_token=" + user.refresh_token;
  // Covers both an absent key (empty, sent as "?key=") and a wrong one.
  for (const std::string key : {"", "wrong-key"}) {
    // All three requests in the braced list are sent, left to right, before the loop body checks
    // any of them.
    for (const Reply& reply :
         {client_.sign_up_raw({{"email", "k@example.com"}, {"password", "secret1"}}, key),
          client_.sign_in_raw(credentials, key), client_.refresh_raw(refresh, key)}) {
      EXPECT_EQ(reply.status, 400) << "key '" << key << "': " << reply.text;
      EXPECT_EQ(reply.error_status(), "INVALID_ARGUMENT");
      // rfind(…, 0) == 0 means the message starts with this text, whatever detail follows it.
      EXPECT_EQ(reply.error_message().rfind("API key not valid", 0), 0u) << reply.text;
    }
  }
  // Nothing was created with a bad key.
  EXPECT_EQ(
      client_.sign_in_raw({{"email", "k@example.com"}, {"password", "secret1"}}).error_message(),
      "EMAIL_NOT_FOUND");
}

TEST_F(AuthTest, RefreshGivesANewIdTokenForTheSameUser) {
  User user = client_.sign_up();
  // The refresh route takes a form-encoded body, not JSON.
  Reply reply = client_.refresh_raw("grant_type=refresh_token&refresh_token=" + user.refresh_token);
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.json["user_id"], user.uid);
  EXPECT_EQ(reply.json["expires_in"], "3600");
  EXPECT_EQ(reply.json["token_type"], "Bearer");
  // The reply echoes the same refresh token instead of issuing a new one.
  EXPECT_EQ(reply.json["refresh_token"], user.refresh_token);
  std::string id_token = reply.json["id_token"];
  EXPECT_EQ(claims_of(id_token)["user_id"], user.uid);
  // 404 rather than 401 shows that the new ID token passed authentication and the document simply
  // does not exist.
  EXPECT_EQ(
      client_.get(firestore_path("timing_sessions/" + user.uid + "/session_data_1/x"), id_token)
          .status,
      404);
}

TEST_F(AuthTest, RefreshFailuresCarryTheirMessage) {
  User user = client_.sign_up();
  User disabled = client_.sign_up();
  ASSERT_EQ(client_.disable(disabled.uid).status, 200);
  // Uses std::string forms, unlike AuthFailureCase, because the bodies are built at run time from
  // the user's token.
  struct Case {
    const char* name;
    std::string form;
    const char* message;
  };
  const Case cases[] = {
      {"unknown token", "grant_type=refresh_token&refresh_token=made-up", "INVALID_REFRESH_TOKEN"},
      {"no token", "grant_type=refresh_token", "MISSING_REFRESH_TOKEN"},
      {"no grant type", "refresh_token=" + user.refresh_token, "MISSING_GRANT_TYPE"},
      {"wrong grant type", "grant_type=password&refresh_token=" + user.refresh_token,
       "INVALID_GRANT_TYPE"},
      {"disabled user", "grant_type=refresh_token&refresh_token=" + disabled.refresh_token,
       "USER_DISABLED"},
  };
  for (const auto& c : cases) {
    Reply reply = client_.refresh_raw(c.form);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.error_message(), c.message) << c.name << ": " << reply.text;
  }
}

TEST_F(AuthTest, RefreshTokenOfADeletedAccountIsRefused) {
  User user = client_.sign_up();
  // This admin route removes every account in the project.
  ASSERT_EQ(client_.del(std::string("/emulator/v1/projects/") + kProject + "/accounts", kAdminToken)
                .status,
            200);
  // A token whose account no longer exists is reported as unknown, not as disabled.
  EXPECT_EQ(client_.refresh_raw("grant_type=refresh_token&refresh_token=" + user.refresh_token)
                .error_message(),
            "INVALID_REFRESH_TOKEN");
  EXPECT_EQ(
      client_.sign_in_raw({{"email", user.email}, {"password", user.password}}).error_message(),
      "EMAIL_NOT_FOUND");
}

TEST_F(AuthTest, DisablingNeedsTheAdminTokenAndAKnownUser) {
  User user = client_.sign_up();
  const std::string path =
      std::string("/identitytoolkit.googleapis.com/v1/projects/") + kProject + "/accounts:update";
  json body = {{"localId", user.uid}, {"disableUser", true}};
  // Refused both without a token and with an ordinary user's ID token. Only kAdminToken may update
  // accounts.
  EXPECT_EQ(client_.post(path, body).status, 401);
  EXPECT_EQ(client_.post(path, body, user.id_token).status, 401);
  // With the admin token, an unknown localId is reported rather than ignored.
  EXPECT_EQ(client_.post(path, {{"localId", "nobody"}, {"disableUser", true}}, kAdminToken)
                .error_message(),
            "USER_NOT_FOUND");
  // Still enabled after the refused attempts.
  client_.sign_in(user.email, user.password);
}

// Revoking as the admin SDK does it: accounts:update with validSince, the
// first second whose refresh tokens still hold (as accounts:lookup tells). A
// revoked token is refused as the service refuses one, TOKEN_EXPIRED; the ID
// token is not affected.
TEST_F(AuthTest, RefreshTokensIssuedBeforeValidSinceAreRevoked) {
  // Gives the current Unix second plus one. The sign-up ran in the current second or earlier, so
  // its refresh token was issued before this value.
  auto next_second = [] {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 1;
  };
  const std::string path =
      std::string("/identitytoolkit.googleapis.com/v1/projects/") + kProject + "/accounts:update";
  struct Case {
    const char* name;
    bool after_sign_in;  // else long before it
    bool as_number;      // else, as the API writes an int64, a decimal string
  };
  const Case cases[] = {
      {"long before the sign-in", false, false},
      {"after the sign-in, as a string", true, false},
      {"after the sign-in, as a number", true, true},
  };
  for (const Case& c : cases) {
    User user = client_.sign_up();
    // The second after the sign-up's: its token was issued before.
    const long long seconds = c.after_sign_in ? next_second() : 1;
    // Sends validSince either as a JSON number or as a decimal string. The update route must
    // accept both.
    const json valid_since = c.as_number ? json(seconds) : json(std::to_string(seconds));
    Reply updated =
        client_.post(path, {{"localId", user.uid}, {"validSince", valid_since}}, kAdminToken);
    ASSERT_EQ(updated.status, 200) << c.name << ": " << updated.text;
    Reply refreshed =
        client_.refresh_raw("grant_type=refresh_token&refresh_token=" + user.refresh_token);
    // validSince = 1 lies long before any issue time, so the token still refreshes.
    if (!c.after_sign_in) {
      EXPECT_EQ(refreshed.status, 200) << c.name << ": " << refreshed.text;
    } else {
      EXPECT_EQ(refreshed.status, 400) << c.name;
      EXPECT_EQ(refreshed.error_message(), "TOKEN_EXPIRED") << c.name;
      // Even when validSince was sent as a number, lookup reports it as a decimal string.
      EXPECT_EQ(client_.lookup_raw({{"idToken", user.id_token}}).json["users"][0]["validSince"],
                std::to_string(seconds))
          << c.name;
    }
    // In every case the old ID token still passes authentication (404, not 401). Revocation
    // affects only refresh tokens.
    EXPECT_EQ(
        client_
            .get(firestore_path("timing_sessions/" + user.uid + "/session_data_1/x"), user.id_token)
            .status,
        404)
        << c.name;
  }
  // Without the admin bearer, the update is refused before any account lookup happens.
  EXPECT_EQ(client_.post(path, {{"localId", "nobody"}, {"validSince", "1"}}).status, 401)
      << "only under the admin token";
}

TEST_F(AuthTest, BearerSchemeIsCaseInsensitive) {
  User user = client_.sign_up();
  // A raw httplib client, because EmulatorClient::headers() always writes the scheme as "Bearer".
  httplib::Client raw("127.0.0.1", emulator_.port());
  std::string path = firestore_path("timing_sessions/" + user.uid + "/session_data_1/x");
  for (const std::string scheme : {"Bearer", "bearer", "BEARER"}) {
    auto result = raw.Get(path, {{"Authorization", scheme + " " + user.id_token}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << scheme;
  }
  auto basic = raw.Get(path, {{"Authorization", "Basic " + user.id_token}});
  ASSERT_TRUE(basic);
  // The same token under another scheme is not accepted.
  EXPECT_EQ(basic->status, 401);
}

// Wall-clock milliseconds since 1970, the unit that lookup uses for createdAt and lastLoginAt.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A time the API writes as a decimal string.
std::int64_t decimal(const json& value) {
  EXPECT_TRUE(value.is_string()) << value.dump();
  // Returns -1 after a failed type check, so the later comparisons fail instead of the test
  // stopping.
  return value.is_string() ? std::stoll(value.get<std::string>()) : -1;
}

TEST_F(AuthTest, LookupDescribesTheAccountOfAnIdToken) {
  // createdAt must fall between these two readings, taken on either side of the sign-up.
  const std::int64_t before_sign_up = now_ms();
  User user = client_.sign_up();
  const std::int64_t after_sign_up = now_ms();
  Reply reply = client_.lookup_raw({{"idToken", user.id_token}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.json["kind"], "identitytoolkit#GetAccountInfoResponse");
  ASSERT_EQ(reply.json["users"].size(), 1u) << reply.text;
  const json& found = reply.json["users"][0];
  EXPECT_EQ(found["localId"], user.uid);
  EXPECT_EQ(found["email"], user.email);
  EXPECT_EQ(found["emailVerified"], false);
  EXPECT_EQ(found["disabled"], false);
  EXPECT_EQ(found["providerUserInfo"], json::array({{{"providerId", "password"},
                                                     {"federatedId", user.email},
                                                     {"email", user.email},
                                                     {"rawId", user.email}}}));
  EXPECT_FALSE(found.contains("passwordHash")) << "no hash goes out";
  const std::int64_t created = decimal(found["createdAt"]);
  EXPECT_GE(created, before_sign_up);
  EXPECT_LE(created, after_sign_up);
  EXPECT_EQ(decimal(found["lastLoginAt"]), created) << "signing up signs in";
  // passwordUpdatedAt is a JSON integer, while the other times are decimal strings.
  ASSERT_TRUE(found["passwordUpdatedAt"].is_number_integer()) << "a number, unlike the others";
  EXPECT_EQ(found["passwordUpdatedAt"], created);
  // Whole seconds, truncated. For example, created = 12345 ms gives validSince "12".
  EXPECT_EQ(decimal(found["validSince"]), created / 1000) << "in seconds";

  // Let the clock move on, so that the sign-in's time differs from the sign-up's.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Taken after the 5 ms pause, so a login time equal to the sign-up's would fail the check below.
  const std::int64_t before_sign_in = now_ms();
  User again = client_.sign_in(user.email, user.password);
  const json later = client_.lookup_raw({{"idToken", again.id_token}}).json["users"][0];
  EXPECT_GE(decimal(later["lastLoginAt"]), before_sign_in);
  EXPECT_LE(decimal(later["lastLoginAt"]), now_ms());
  // A later sign-in moves lastLoginAt but leaves createdAt alone.
  EXPECT_EQ(decimal(later["createdAt"]), created);
}

TEST_F(AuthTest, LookupRefusesAsTheOtherAuthRoutesDo) {
  User user = client_.sign_up();
  User disabled = client_.sign_up();
  ASSERT_EQ(client_.disable(disabled.uid).status, 200);
  std::string flipped = user.id_token;
  // Changes the last character whatever it was: 'A' becomes 'B', anything else becomes 'A'.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  const AuthFailureCase cases[] = {
      {"no token", json::object(), "INVALID_ID_TOKEN"},
      {"not a token", {{"idToken", "garbage"}}, "INVALID_ID_TOKEN"},
      {"a damaged token", {{"idToken", flipped}}, "INVALID_ID_TOKEN"},
      {"a disabled user", {{"idToken", disabled.id_token}}, "USER_DISABLED"},
  };
  for (const auto& c : cases) {
    Reply reply = client_.lookup_raw(c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.error_message(), c.message) << c.name << ": " << reply.text;
  }
  for (const std::string key : {"", "wrong-key"}) {
    Reply reply = client_.lookup_raw({{"idToken", user.id_token}}, key);
    EXPECT_EQ(reply.status, 400) << key;
    EXPECT_EQ(reply.error_message().rfind("API key not valid", 0), 0u) << reply.text;
  }
  // An unsupported lookup field gets a 400 rather than being silently skipped.
  EXPECT_EQ(client_.lookup_raw({{"idToken", user.id_token}, {"localId", user.uid}}).status, 400)
      << "what the emulator does not serve is refused, not ignored";
  ASSERT_EQ(client_.del(std::string("/emulator/v1/projects/") + kProject + "/accounts", kAdminToken)
                .status,
            200);
  // After every account is wiped, the ID token still has a valid signature, but its user is gone,
  // so the error is USER_NOT_FOUND rather than INVALID_ID_TOKEN.
  EXPECT_EQ(client_.lookup_raw({{"idToken", user.id_token}}).error_message(), "USER_NOT_FOUND");
}

// Same setup as AuthTest, except the emulator is started with --token-lifetime 1, so ID tokens
// expire one second after issue.
class ShortTokenTest : public ::testing::Test {
 protected:
  EmulatorProcess emulator_{{"--token-lifetime", "1"}};
  EmulatorClient client_{emulator_.port()};
};

TEST_F(ShortTokenTest, ExpiredIdTokenIsUnauthenticatedAndRefreshRenewsIt) {
  User user = client_.sign_up();
  json claims = claims_of(user.id_token);
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 1);
  // Wait until the clock is past exp, then one second more.
  auto expiry = std::chrono::system_clock::time_point(
      std::chrono::seconds(claims["exp"].get<long long>() + 1));
  // Sleeps to a whole second past exp, so a server that compares in whole seconds is certain to
  // see the token as expired.
  std::this_thread::sleep_until(expiry);

  Reply expired = client_.get(firestore_path("timing_sessions/" + user.uid + "/session_data_1/x"),
                              user.id_token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.error_status(), "UNAUTHENTICATED");

  // lookup reports an expired token as INVALID_ID_TOKEN, while Firestore answers 401
  // UNAUTHENTICATED.
  EXPECT_EQ(client_.lookup_raw({{"idToken", user.id_token}}).error_message(), "INVALID_ID_TOKEN");

  Reply refreshed =
      client_.refresh_raw("grant_type=refresh_token&refresh_token=" + user.refresh_token);
  ASSERT_EQ(refreshed.status, 200) << refreshed.text;
  // The refresh reply reports the short lifetime as the string "1".
  EXPECT_EQ(refreshed.json["expires_in"], "1");
  EXPECT_GT(claims_of(refreshed.json["id_token"])["exp"].get<long long>(),
            claims["exp"].get<long long>());
}

// Both processes run at the same time. A token signed by the first is refused by the second, so
// tokens do not verify across runs.
TEST(IdTokenTest, TokensOfAnotherRunAreRefused) {
  EmulatorProcess first;
  EmulatorClient first_client(first.port());
  User user = first_client.sign_up();
  EmulatorProcess second;
  EmulatorClient second_client(second.port());
  Reply reply = second_client.get(
      firestore_path("timing_sessions/" + user.uid + "/session_data_1/x"), user.id_token);
  EXPECT_EQ(reply.status, 401);
}

// Tries tokens that are empty, unparsable, re-signed in a byte or bit, unsigned, or have the wrong
// number of segments. All must get a 401.
TEST_F(AuthTest, ForgedOrDamagedTokensAreUnauthenticated) {
  User user = client_.sign_up();
  std::string path = firestore_path("timing_sessions/" + user.uid + "/session_data_1/x");
  std::string flipped = user.id_token;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  // The last of 43 characters carries two spare bits: this text decodes to
  // the same 32 bytes as the real signature.
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string spare_bits = user.id_token;
  // A 43-character signature carries 258 bits for 32 bytes (256 bits). XOR 1 flips the low bit of
  // the last character's index, which is one of the 2 spare bits. The bytes decode unchanged, so
  // the token must still be refused on its text alone.
  spare_bits.back() = alphabet[alphabet.find(spare_bits.back()) ^ 1];
  // The header and payload up to and including the last dot, which leaves an empty signature.
  std::string header_payload = user.id_token.substr(0, user.id_token.rfind('.') + 1);
  for (const std::string& token :
       {std::string(), std::string("garbage"), flipped, spare_bits, header_payload,
        header_payload + "." + "x", std::string("a.b.c")}) {
    EXPECT_EQ(client_.get(path, token).status, 401) << token;
  }
}

}  // namespace
}  // namespace tessivar::emulator::testing
