// A user disabled while a snapshot stream runs, against an emulator whose ID
// tokens live two seconds, so the stream's next refresh meets the refusal.
#include <gtest/gtest.h>

#include "platform/plugins/cloud_firestore/firebase_firestore.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/tests/emulator_support.h"

namespace tessivar::plugins {
namespace {

using testing::waitFor;

constexpr const char* kPassword = "correct horse";

class SignInEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> url = testing::emulatorUrl();
    if (!url) {
      GTEST_SKIP() << testing::kNoEmulator;
    }
    url_ = *url;
    admin_.emplace(*loop_, *transport_, url_);
    start();
  }

  // The native sides anew over the same credential store: a restart.
  void start() {
    native_.reset();
    messenger_ = std::make_unique<engine::Messenger>(*loop_);
    native_ = std::make_unique<testing::NativeSides>(
        messenger_->handle(), *loop_, *transport_, testing::emulatorEndpoints(url_), credentials_);
    app_ = testing::initializeAndWait(*loop_, engine::MessengerClient(messenger_->handle()),
                                      testing::buildOptions());
    ASSERT_TRUE(app_);
  }

  std::unique_ptr<runtime::EventLoop> loop_ = runtime::makeEventLoop();
  std::unique_ptr<cloud::HttpTransport> transport_ = cloud::makeHttpTransport(*loop_);
  std::string url_;
  MemoryCredentialStore credentials_;
  std::optional<testing::EmulatorAdmin> admin_;
  std::unique_ptr<engine::Messenger> messenger_;
  std::unique_ptr<testing::NativeSides> native_;
  std::optional<CloudApp> app_;
};

// Seen: the stream ended, but the user stayed signed in, in the store too, so
// every later start came back to a session that could not read anything.
TEST_F(SignInEndTest, ADisabledUsersStreamEndsOnceUnauthenticatedAndTheSignInIsForgotten) {
  AuthUser user = admin_->signUp(kPassword);
  bool signedIn = false;
  FirebaseAuth::instanceFor(*app_).signInWithEmailAndPassword(
      user.email, kPassword, [&](AuthUser) { signedIn = true; },
      [&](const PluginError& e) { FAIL() << e.text(); });
  ASSERT_TRUE(waitFor(*loop_, [&] { return signedIn; }));

  int snapshots = 0;
  std::vector<PluginError> errors;
  ListenerSubscription subscription =
      FirebaseFirestore::instanceFor(*app_)
          .collection("timing_sessions/" + user.uid + "/session_data_1")
          .snapshots([&](const ChangeSnapshot&) { ++snapshots; },
                     [&](const PluginError& e) { errors.push_back(e); });
  ASSERT_TRUE(waitFor(*loop_, [&] { return snapshots == 1; }));

  admin_->disableUser(user.uid);
  ASSERT_TRUE(waitFor(*loop_, [&] { return !errors.empty(); }));
  loop_->runUntil([] { return false; }, std::chrono::milliseconds(500));
  ASSERT_EQ(errors.size(), 1u) << "reported once";
  EXPECT_EQ(errors[0].code, "unauthenticated");
  EXPECT_NE(errors[0].message.find("user-disabled"), std::string::npos) << errors[0].text();

  start();
  EXPECT_EQ(FirebaseAuth::instanceFor(*app_).currentUser(), std::nullopt)
      << "the next start asks to sign in";
}

}  // namespace
}  // namespace tessivar::plugins
