// Start-up and the sign-in screen against the cloud emulator through the
// real app-initialisation and authentication plugins over HTTP. Only the
// window manager, which needs a Win32 window, is a fake that agrees to all.
#include <gtest/gtest.h>

#include <memory>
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

// One run of the program: its loop, view, messenger and native sides; the
// credential store, which keeps the user between runs, is handed in.
struct ProgramRun {
  // The members are built in declaration order: tester, messenger, transport, windowManager, then
  // sides and admin. That order lets `*transport` be dereferenced here. The credential store is
  // held by reference, so a user it keeps outlives this run.
  ProgramRun(const std::string& url, plugins::CredentialStore& credentials)
      : sides(messenger.handle(), tester.eventLoop(), *transport,
              plugins::testing::emulatorEndpoints(url), credentials),
        admin(tester.eventLoop(), *transport, url) {}

  // Runs main() until the first screen is shown.
  void start() {
    bool started = false;
    main(tester.view(), engine::MessengerClient(messenger.handle()),
         [&](std::optional<plugins::PluginError> error) {
           // Google Test evaluates the streamed message only when the check fails, so
           // `error->text()` runs only when the optional holds an error.
           EXPECT_FALSE(error) << error->text();
           started = true;
         });
    // main() may report start-up before any screen node exists, so the test waits for the callback
    // and then, separately, for a screen.
    ASSERT_TRUE(tester.waitUntil([&] { return started; }));
    ASSERT_TRUE(tester.waitUntil([&] { return !tester.all(NodeKind::screen).empty(); }));
  }

  void signInWith(const std::string& email, const std::string& password) {
    tester.enterText(tester.find(NodeKind::textField, "Email"), email);
    tester.enterText(tester.find(NodeKind::textField, "Password"), password);
    tester.tapButton("Sign In");
    // Right after the tap, before the HTTP answer arrives, exactly one progress dialog must be
    // showing. Its closing is what marks the outcome as reached.
    ASSERT_EQ(tester.dialogs().size(), 1u);
    ASSERT_TRUE(tester.waitUntil([&] { return tester.dialogs().empty(); }));
  }

  std::string fieldText(const char* hint) const {
    // A field is looked up by its hint, so this reads whatever text the user left in it.
    return tester.node(tester.find(NodeKind::textField, hint)).props.text;
  }

  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 350}};
  engine::Messenger messenger{tester.eventLoop()};
  std::unique_ptr<cloud::HttpTransport> transport = cloud::makeHttpTransport(tester.eventLoop());
  engine::ChannelHandler windowManager{
      messenger.handle(), plugins::window_manager::kChannel,
      [](const engine::Json& message, engine::Responder& responder) {
        // Query methods whose names begin with "is" get false, so the window reads as not
        // full-screen, maximized or minimized. Every other request succeeds with null.
        responder.result(message.at("method").get<std::string>().starts_with("is")
                             ? engine::Json(false)
                             : engine::Json(nullptr));
      }};
  // These are the real initialisation and authentication plugins, pointed at the emulator at
  // `url`.
  plugins::testing::NativeSides sides;
  // This is used to create accounts on the emulator directly, without going through the app.
  plugins::testing::EmulatorAdmin admin;
};

class SignInAgainstTheEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    // Globals are reset before a possible skip as well, so TearDown and the next test start from
    // the same clean state.
    testing::resetGlobals();
    if (!url) {
      // With no emulator URL, GTEST_SKIP in SetUp keeps the test body from running.
      GTEST_SKIP() << plugins::testing::kNoEmulator;
    }
    run = std::make_unique<ProgramRun>(*url, credentials);
    run->start();
    // The credential store starts empty, so the first run has no kept user and must open on the
    // sign-in screen.
    ASSERT_TRUE(run->tester.exists(NodeKind::button, "Sign In"));
  }
  void TearDown() override { testing::resetGlobals(); }

  // A new run of the program with the same credential store.
  void restart() {
    // The old run is destroyed first, with its loop, messenger and plugin handlers, before globals
    // are cleared and a new run is built on the same store.
    run.reset();
    testing::resetGlobals();
    run = std::make_unique<ProgramRun>(*url, credentials);
    run->start();
  }

  // This is declared before `credentials` and `run`, so it is already set when SetUp uses it.
  const std::optional<std::string> url = plugins::testing::emulatorUrl();
  plugins::MemoryCredentialStore credentials;
  std::unique_ptr<ProgramRun> run;
};

TEST_F(SignInAgainstTheEmulator, AnAccountSignsInAndReachesTheSessionSelectionScreen) {
  const plugins::AuthUser account = run->admin.signUp(kPassword);

  run->signInWith(account.email, kPassword);

  EXPECT_EQ(signedInUser, account);
  EXPECT_FALSE(run->tester.message());
  EXPECT_TRUE(run->tester.exists(NodeKind::text, "Select a Timing session"));
  // The label has two spaces after the colon, and the text must match exactly.
  EXPECT_TRUE(run->tester.exists(NodeKind::text, "User :  " + account.email));
}

TEST_F(SignInAgainstTheEmulator, AWrongPasswordShowsTheAuthenticationsErrorAndKeepsTheTexts) {
  const plugins::AuthUser account = run->admin.signUp(kPassword);

  run->signInWith(account.email, "wrong");

  ASSERT_TRUE(run->tester.message());
  // The check is only for the authentication-error prefix, since the full text comes from the
  // emulator.
  EXPECT_TRUE(run->tester.message()->starts_with("[authentication/")) << *run->tester.message();
  EXPECT_FALSE(signedInUser);
  // A failed sign-in must leave both fields as typed, including the wrong password.
  EXPECT_EQ(run->fieldText("Email"), account.email);
  EXPECT_EQ(run->fieldText("Password"), "wrong");
}

TEST_F(SignInAgainstTheEmulator, TheNextRunStartsSignedInUntilTheUserSignsOut) {
  const plugins::AuthUser account = run->admin.signUp(kPassword);
  run->signInWith(account.email, kPassword);

  // The same credential store carries the signed-in user into the new run.
  restart();

  EXPECT_EQ(signedInUser, account) << "known at start, without credentials asked for";
  EXPECT_TRUE(run->tester.exists(NodeKind::text, "User :  " + account.email));
  run->tester.tapButton("Sign Out");
  ASSERT_TRUE(run->tester.exists(NodeKind::button, "Sign In"));

  restart();

  // Signing out cleared the user from the store, so this run starts at the sign-in screen again.
  EXPECT_FALSE(signedInUser);
  EXPECT_TRUE(run->tester.exists(NodeKind::button, "Sign In"));
}

}  // namespace
}  // namespace tessivar::app
