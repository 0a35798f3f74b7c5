// Sign-in, the current user, sign-out and the user kept across a restart,
// from the app side through the messenger to the emulator.
#include <gtest/gtest.h>

#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/tests/emulator_support.h"

namespace tessivar::plugins {
namespace {

using testing::buildOptions;
using testing::initializeAndWait;
using testing::waitFor;

// Every account here is signed up with this password, so signing in with it succeeds; the failing
// cases pass some other text.
constexpr const char* kPassword = "correct horse";

// A store factory with a name; the name lambda in the instantiation at the end makes it the suffix
// of each test's name, e.g. "memory".
struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<CredentialStore>()> make;
};

// Natively the user is kept in memory across a restart of the plugins; under
// Wine also in the real Credential Manager.
class AuthPluginTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // GTEST_SKIP only returns from SetUp, and gtest then skips the test body, so no test touches a
  // missing emulator.
  void SetUp() override {
    std::optional<std::string> url = testing::emulatorUrl();
    if (!url) {
      GTEST_SKIP() << testing::kNoEmulator;
    }
    url_ = *url;
    // Each test gets a new store object from the parameter's factory. A system store can still
    // hold an entry from an earlier run, which the next line removes.
    credentials_ = GetParam().make();
    // Nobody signed in from an earlier run of this test in the same prefix.
    credentials_->remove(AppAuth::credentialName({kDefaultAppName, buildOptions()}));
    // EmulatorAdmin needs the origin, which is known only here, so admin_ is an optional that is
    // filled now.
    admin_.emplace(*loop_, *transport_, url_);
    startNative();
  }

  // A restart of the program: new native sides and a new app side over the
  // same credential store; only the store survives.
  void startNative() {
    // native_ goes first because the old sides were built on the old messenger's handle; then a
    // new messenger and new sides are built over the same credentials_.
    native_.reset();
    messenger_.reset();
    messenger_ = std::make_unique<engine::Messenger>(*loop_);
    native_ = std::make_unique<testing::NativeSides>(
        messenger_->handle(), *loop_, *transport_, testing::emulatorEndpoints(url_), *credentials_);
  }

  // Each call runs the app-side initialisation again against the current messenger, so after
  // startNative it reaches the restarted native sides. EXPECT is used because ASSERT cannot appear
  // in a function that returns a value.
  FirebaseAuth auth() {
    std::optional<CloudApp> app =
        initializeAndWait(*loop_, engine::MessengerClient(messenger_->handle()), buildOptions());
    EXPECT_TRUE(app);
    return FirebaseAuth::instanceFor(*app);
  }

  // Filled by whichever sign-in callback runs; signIn waits until one of the two is set.
  struct SignInOutcome {
    std::optional<AuthUser> user;
    std::optional<PluginError> error;
  };
  // Blocks by running the loop until a callback has fired. The callbacks hold outcome by
  // reference, which stays valid only because the wait happens inside this call.
  SignInOutcome signIn(const FirebaseAuth& auth, const std::string& email,
                       const std::string& password) {
    SignInOutcome outcome;
    auth.signInWithEmailAndPassword(
        email, password, [&](AuthUser user) { outcome.user = user; },
        [&](const PluginError& error) { outcome.error = error; });
    waitFor(*loop_, [&] { return outcome.user || outcome.error; });
    return outcome;
  }

  // done is set only on success; a failing sign-out is reported through FAIL inside the error
  // callback.
  void signOut(const FirebaseAuth& auth) {
    bool done = false;
    auth.signOut([&] { done = true; }, [&](const PluginError& e) { FAIL() << e.text(); });
    waitFor(*loop_, [&] { return done; });
  }

  // Members are built in this order and destroyed in reverse, so native_ and messenger_ go before
  // the transport_ and loop_ they use.
  std::unique_ptr<runtime::EventLoop> loop_ = runtime::makeEventLoop();
  std::unique_ptr<cloud::HttpTransport> transport_ = cloud::makeHttpTransport(*loop_);
  std::string url_;
  std::unique_ptr<CredentialStore> credentials_;
  std::optional<testing::EmulatorAdmin> admin_;
  std::unique_ptr<engine::Messenger> messenger_;
  std::unique_ptr<testing::NativeSides> native_;
};

TEST_P(AuthPluginTest, SignInMakesTheCurrentUserAndSignOutEndsIt) {
  AuthUser account = admin_->signUp(kPassword);
  FirebaseAuth firebaseAuth = auth();
  // SetUp removed any stored credential, so a fresh app starts with nobody signed in.
  EXPECT_EQ(firebaseAuth.currentUser(), std::nullopt);

  SignInOutcome outcome = signIn(firebaseAuth, account.email, kPassword);
  ASSERT_TRUE(outcome.user) << (outcome.error ? outcome.error->text() : "");
  EXPECT_EQ(*outcome.user, account);
  EXPECT_EQ(firebaseAuth.currentUser(), account);

  signOut(firebaseAuth);
  EXPECT_EQ(firebaseAuth.currentUser(), std::nullopt);
}

TEST_P(AuthPluginTest, TheUserIsStillSignedInAfterARestartUntilSignOut) {
  AuthUser account = admin_->signUp(kPassword);
  ASSERT_TRUE(signIn(auth(), account.email, kPassword).user);

  // A restart with only the credential store surviving.
  startNative();
  FirebaseAuth restarted = auth();
  EXPECT_EQ(restarted.currentUser(), account) << "known at once, without a call";

  signOut(restarted);
  // A second restart shows that signOut also removed the stored credential, not just the in-memory
  // user.
  startNative();
  EXPECT_EQ(auth().currentUser(), std::nullopt);
}

TEST_P(AuthPluginTest, FailedSignInsCarryTheAuthenticationsCodeInTheirText) {
  AuthUser account = admin_->signUp(kPassword);
  struct Case {
    const char* name;
    std::string email;
    std::string password;
  };
  // Four kinds of refusal, each with a different wrong input; every one must yield a non-empty
  // code and the formatted text.
  const Case cases[] = {
      {"wrong password", account.email, "wrong"},
      {"unknown user", "nobody-" + account.email, kPassword},
      {"malformed e-mail", "not-an-e-mail", kPassword},
      {"no password", account.email, ""},
  };
  FirebaseAuth firebaseAuth = auth();
  for (const Case& c : cases) {
    SignInOutcome outcome = signIn(firebaseAuth, c.email, c.password);
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_FALSE(outcome.error->code.empty()) << c.name;
    EXPECT_EQ(outcome.error->text(),
              "[authentication/" + outcome.error->code + "] " + outcome.error->message)
        << c.name;
    // A failed sign-in with nobody signed in before leaves nobody signed in.
    EXPECT_EQ(firebaseAuth.currentUser(), std::nullopt) << c.name;
  }
}

TEST_P(AuthPluginTest, AFailedSignInKeepsTheUserSignedInBefore) {
  AuthUser account = admin_->signUp(kPassword);
  FirebaseAuth firebaseAuth = auth();
  ASSERT_TRUE(signIn(firebaseAuth, account.email, kPassword).user);
  // A refused password must not replace or clear the user who is already signed in.
  EXPECT_TRUE(signIn(firebaseAuth, account.email, "wrong").error);
  EXPECT_EQ(firebaseAuth.currentUser(), account);
  signOut(firebaseAuth);
}

// The memory store is always tested; the Credential Manager store only where _WIN32 is defined.
std::vector<StoreKind> storeKinds() {
  std::vector<StoreKind> kinds = {
      {"memory", [] { return std::make_unique<MemoryCredentialStore>(); }}};
#ifdef _WIN32
  kinds.push_back({"credential_manager", [] { return makeSystemCredentialStore(); }});
#endif
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Stores, AuthPluginTest, ::testing::ValuesIn(storeKinds()),
                         [](const ::testing::TestParamInfo<StoreKind>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tessivar::plugins
