// Runs against an emulator whose ID tokens live two seconds.
#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/collection_listener.h"
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using namespace std::chrono_literals;

// Signs up one user against an emulator issuing short ID tokens, then builds per test an identity
// client, session, Firestore client and listener whose requests all pass through one counting
// transport.
class TokenExpiryTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    if (IsSkipped())
      return;
    user = signUp("operator@example.com");
    // Skips unless the emulator issues tokens lasting 10 s or less, since the tests wait for real
    // expiries.
    if (user.expiresIn > 10s)
      GTEST_SKIP() << "the emulator was not started with short tokens";
    counting = std::make_unique<CountingTransport>(*transport);
    identity = std::make_unique<IdentityClient>(*counting, identityEndpoints(url));
  }

  // Each request to the token endpoint is one renewal, so this counts the session's refreshes.
  int refreshes() const { return counting->count("securetoken.googleapis.com/v1/token"); }

  void listenWithMargin(std::chrono::seconds margin) {
    // The margin is how long before expiry the session renews its token; 0s lets the token
    // actually expire.
    session = std::make_unique<AuthSession>(*identity, *loop, user, margin);
    firestore = std::make_unique<FirestoreClient>(*counting, *loop, *session,
                                                  firestoreEndpoint(url), fastBackoff(), noJitter);
    ListenOptions options = defaultListenOptions();
    options.interval = 100ms;
    listener = std::make_unique<CollectionListener>(
        *firestore, *loop, sessionPath(user.uid, 3), options,
        [this](const Snapshot& snapshot) { snapshots.push_back(snapshot); },
        [this](const CloudError& error) { errors.push_back(error); });
    runUntil([&] { return !snapshots.empty() || !errors.empty(); });
  }

  // Resets in reverse order of construction: the listener was built on the Firestore client, which
  // was built on the session.
  void TearDown() override {
    listener.reset();
    firestore.reset();
    session.reset();
  }

  Tokens user;
  std::unique_ptr<CountingTransport> counting;
  std::unique_ptr<IdentityClient> identity;
  std::unique_ptr<AuthSession> session;
  std::unique_ptr<FirestoreClient> firestore;
  std::unique_ptr<CollectionListener> listener;
  std::vector<Snapshot> snapshots;
  std::vector<CloudError> errors;
};

TEST_F(TokenExpiryTest, ListeningGoesOnWhenTheTokenExpiresUnderIt) {
  // No margin: the token really expires, the server refuses it (401) and the
  // client refreshes and retries.
  listenWithMargin(0s);
  // Two refreshes mean the listener has run past at least one expiry before the new document is
  // written.
  runUntil([&] { return refreshes() >= 2 || !errors.empty(); });
  createDocument(sessionPath(user.uid, 3), "after-expiry", recordFields(1));
  runUntil([&] { return snapshots.size() >= 2 || !errors.empty(); });
  // errors[0] is read only in the failure message, which gtest evaluates only when errors is not
  // empty.
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  ASSERT_EQ(snapshots[1].changes.size(), 1u);
  EXPECT_EQ(snapshots[1].changes[0].document.id, "after-expiry");
}

TEST_F(TokenExpiryTest, SessionRefreshesAheadOfExpiry) {
  listenWithMargin(1s);
  runUntil([&] { return refreshes() >= 2 || !errors.empty(); });
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  // Only the first snapshot: renewing ahead of expiry produced no further snapshot and no error.
  EXPECT_EQ(snapshots.size(), 1u);
}

// With the fixed 5-minute margin a token of 5 minutes or less was refreshed
// before every request; now the margin is a quarter of a short lifetime.
TEST_F(TokenExpiryTest, AShortLivedTokenIsUsedForMostOfItsLife) {
  session = std::make_unique<AuthSession>(*identity, *loop, user);  // the default margin
  auto token = [&] {
    return await<Result<std::string, AuthError>>(
        [&](std::function<void(Result<std::string, AuthError>)> done) {
          session->idToken(std::move(done));
        });
  };
  for (int i = 0; i < 3; ++i) {
    auto result = token();
    ASSERT_TRUE(result.ok()) << result.error().toString();
    EXPECT_EQ(result.value(), user.idToken);
  }
  EXPECT_EQ(refreshes(), 0) << "a fresh two-second token is good for 1.5 s";
  // Runs the loop 1.6 s with a predicate that never holds, past the 1.5 s the default margin
  // leaves a two-second token, so the next call refreshes once.
  loop->runUntil([] { return false; }, 1600ms);
  ASSERT_TRUE(token().ok());
  EXPECT_EQ(refreshes(), 1);
}

}  // namespace
}  // namespace tessivar::cloud::testing
