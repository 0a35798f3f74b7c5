// Start-up and the sign-in screen against the cloud emulator through the
// real app-initialisation and authentication plugins over HTTP. Only the
// window manager, which needs a Win32 window, is a fake that agrees to all.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/app_globals.h"
#include "app/main.h"
#include "app/tests/main_screen_test_support.h"
#include "platform/engine/messenger.h"
#include "platform/plugins/tests/emulator_support.h"
#include "platform/plugins/window_manager/window_manager_channel.h"
#include "platform/ui/testing/tester.h"

namespace tessivar::app {
namespace {

using ui::NodeKind;

constexpr char kPassword[] = "correct horse";

class SignInAgainstTheEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetGlobals();
    if (!url) {
      GTEST_SKIP() << plugins::testing::kNoEmulator;
    }
    sides.emplace(messenger.handle(), tester.eventLoop(), *transport,
                  plugins::testing::emulatorEndpoints(*url), credentials);
    admin.emplace(tester.eventLoop(), *transport, *url);
    bool started = false;
    main(tester.view(), engine::MessengerClient(messenger.handle()),
         [&](std::optional<plugins::PluginError> error) {
           EXPECT_FALSE(error) << error->text();
           started = true;
         });
    ASSERT_TRUE(tester.waitUntil([&] { return started; }));
    ASSERT_TRUE(tester.waitUntil([&] { return tester.exists(NodeKind::button, "Sign In"); }));
  }
  void TearDown() override { testing::resetGlobals(); }

  void signInWith(const std::string& email, const std::string& password) {
    tester.enterText(tester.find(NodeKind::textField, "Email"), email);
    tester.enterText(tester.find(NodeKind::textField, "Password"), password);
    tester.tapButton("Sign In");
    ASSERT_EQ(tester.dialogs().size(), 1u);
    ASSERT_TRUE(tester.waitUntil([&] { return tester.dialogs().empty(); }));
  }

  const std::optional<std::string> url = plugins::testing::emulatorUrl();
  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 350}};
  engine::Messenger messenger{tester.eventLoop()};
  std::unique_ptr<cloud::HttpTransport> transport = cloud::makeHttpTransport(tester.eventLoop());
  plugins::MemoryCredentialStore credentials;
  engine::ChannelHandler windowManager{
      messenger.handle(), plugins::window_manager::kChannel,
      [](const engine::Json& message, engine::Responder& responder) {
        responder.result(message.at("method").get<std::string>().starts_with("is")
                             ? engine::Json(false)
                             : engine::Json(nullptr));
      }};
  std::optional<plugins::testing::NativeSides> sides;
  std::optional<plugins::testing::EmulatorAdmin> admin;
};

TEST_F(SignInAgainstTheEmulator, AnAccountSignsInAndReachesTheSessionSelectionScreen) {
  const plugins::AuthUser account = admin->signUp(kPassword);

  signInWith(account.email, kPassword);

  EXPECT_EQ(signedInUser, account);
  EXPECT_FALSE(tester.message());
  EXPECT_TRUE(tester.exists(NodeKind::text, "Select a Timing session"));
  EXPECT_TRUE(tester.exists(NodeKind::text, "User :  " + account.email));
}

TEST_F(SignInAgainstTheEmulator, AWrongPasswordShowsTheAuthenticationsErrorAndKeepsTheTexts) {
  const plugins::AuthUser account = admin->signUp(kPassword);

  signInWith(account.email, "wrong");

  ASSERT_TRUE(tester.message());
  EXPECT_TRUE(tester.message()->starts_with("[authentication/")) << *tester.message();
  EXPECT_FALSE(signedInUser);
  EXPECT_EQ(tester.node(tester.find(NodeKind::textField, "Email")).props.text, account.email);
  EXPECT_EQ(tester.node(tester.find(NodeKind::textField, "Password")).props.text, "wrong");
}

}  // namespace
}  // namespace tessivar::app
