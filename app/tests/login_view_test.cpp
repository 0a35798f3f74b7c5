// The sign-in screen, reached through start-up with nobody signed in: the
// fields, what a press sends, the progress dialog, and both outcomes.
#include "app/login_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/startup_test_support.h"

namespace tessivar::app {
namespace {

using ui::NodeKind;

// Every test starts from start-up with nobody signed in. `SetUp` asserts the Sign In button is
// present, so a test fails early if start-up lands on another screen.
class SignInScreen : public testing::StartUpTest {
 protected:
  void SetUp() override {
    start();
    ASSERT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  }
  ui::NodeId email() const { return tester.find(NodeKind::textField, "Email"); }
  ui::NodeId password() const { return tester.find(NodeKind::textField, "Password"); }
  // Types both texts before tapping, so the fake authentication receives exactly these strings.
  void signInWith(const std::string& emailText, const std::string& passwordText) {
    tester.enterText(email(), emailText);
    tester.enterText(password(), passwordText);
    tester.tapButton("Sign In");
  }
  // `sides.signIns` holds one JSON object per sign-in call, in call order. `back()` is the latest
  // and needs at least one call.
  const engine::Json& lastSignIn() const { return sides.signIns.back(); }
};

TEST_F(SignInScreen, ShowsTwoFieldsTwoThirdsOfTheContentWidthAndTheButton) {
  const ui::RenderNode& emailField = tester.node(email());
  const ui::RenderNode& passwordField = tester.node(password());
  // Dividing by 1.5 is two thirds. A content width of 300 gives fields 200 wide.
  EXPECT_DOUBLE_EQ(emailField.rect.width, tester.view().contentWidth() / 1.5);
  EXPECT_DOUBLE_EQ(passwordField.rect.width, tester.view().contentWidth() / 1.5);
  EXPECT_FALSE(emailField.props.obscured);
  EXPECT_TRUE(passwordField.props.obscured);
  EXPECT_LT(emailField.rect.y, passwordField.rect.y);
  EXPECT_TRUE(tester.isEnabled(tester.find(NodeKind::button, "Sign In")));
  // Apart from field labels and the button, the title is the only plain text on the screen.
  EXPECT_EQ(tester.texts(), std::vector<std::string>{"Tessivar"});
}

TEST_F(SignInScreen, APressOpensTheProgressDialogThatATapOutsideLeavesOpen) {
  // Holding the answer keeps the sign-in pending, so the progress dialog stays up until
  // `answerHeldSignIns` releases it.
  sides.signInAnswers = false;
  signInWith("op@example.com", "secret");

  ASSERT_EQ(tester.dialogs().size(), 1u);
  EXPECT_EQ(tester.textsIn(tester.dialogs()[0]), std::vector<std::string>{"Sign In"});
  EXPECT_EQ(tester.all(NodeKind::spinner).size(), 1u);
  // A tap on the barrier must not dismiss the dialog while the attempt is pending.
  tester.tapBarrier();
  EXPECT_EQ(tester.dialogs().size(), 1u);
  // Nothing behind it can be used meanwhile.
  tester.tapButton("Sign In");
  EXPECT_EQ(sides.signIns.size(), 1u);

  // Releasing the held answer ends the attempt. `pump` lets the screen rebuild so the dialog is
  // gone.
  sides.answerHeldSignIns();
  tester.pump();
  EXPECT_TRUE(tester.dialogs().empty());
}

struct SentCase {
  const char* name;
  std::string email;
  std::string password;
};

// Gives gtest the case name when it prints a failing parameter, instead of a raw byte dump.
void PrintTo(const SentCase& each, std::ostream* out) {
  *out << each.name;
}

class SentTexts : public SignInScreen, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentTexts, GoToTheAuthenticationExactlyAsTyped) {
  // A failing answer ends each attempt on this screen. Only the sent request is inspected.
  sides.signInError =
      engine::MessengerError{"invalid-email", "The email address is badly formatted.", {}};
  signInWith(GetParam().email, GetParam().password);

  ASSERT_EQ(sides.signIns.size(), 1u);
  // Emails and passwords arrive untouched: empty, padded with blanks or malformed. The screen
  // neither trims nor validates them.
  EXPECT_EQ(lastSignIn().at("method"), "signInWithEmailAndPassword");
  EXPECT_EQ(lastSignIn().at("appName"), plugins::kDefaultAppName);
  EXPECT_EQ(lastSignIn().at("email"), GetParam().email);
  EXPECT_EQ(lastSignIn().at("password"), GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(
    SignIn, SentTexts,
    ::testing::Values(SentCase{"BothEmpty", "", ""},
                      SentCase{"BlanksAroundTheEmail", "  op@example.com ", " pass word "},
                      SentCase{"BadlyFormedEmail", "not an address", "x"}),
    [](const ::testing::TestParamInfo<SentCase>& each) { return each.param.name; });

TEST_F(SignInScreen, AFailureShowsTheErrorForFourSecondsAndKeepsTheTexts) {
  sides.signInError = engine::MessengerError{"wrong-password", "The password is invalid.", {}};
  signInWith("op@example.com", "wrong");

  EXPECT_TRUE(tester.dialogs().empty());
  // The message is built as "[authentication/<code>] <message>" from the error the fake returned.
  EXPECT_EQ(tester.message(), "[authentication/wrong-password] The password is invalid.");
  EXPECT_EQ(tester.node(email()).props.text, "op@example.com");
  EXPECT_EQ(tester.node(password()).props.text, "wrong");
  EXPECT_FALSE(signedInUser);

  // Between 3999 ms and 4000 ms the message goes, so it lasts exactly four seconds of fake time.
  tester.advance(std::chrono::milliseconds(3999));
  EXPECT_TRUE(tester.message());
  tester.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(tester.message());
}

TEST_F(SignInScreen, AnotherPressAfterAFailureIsANewAttempt) {
  sides.signInError = engine::MessengerError{"user-not-found", "There is no such user.", {}};
  signInWith("op@example.com", "first");
  ASSERT_TRUE(tester.message());

  // Clearing the error lets the second attempt succeed, and holding the answer lets the test see
  // the fresh progress dialog first.
  sides.signInError.reset();
  tester.enterText(password(), "second");
  sides.signInAnswers = false;
  tester.tapButton("Sign In");
  EXPECT_EQ(tester.dialogs().size(), 1u) << "a new progress dialog";
  sides.answerHeldSignIns();
  tester.pump();

  ASSERT_EQ(sides.signIns.size(), 2u);
  EXPECT_EQ(lastSignIn().at("password"), "second");
  EXPECT_TRUE(tester.exists(NodeKind::text, "Select a Timing session"));
}

TEST_F(SignInScreen, SuccessStoresTheUserThenShowsTheSessionSelectionScreen) {
  signInWith("op@example.com", "secret");

  // The stored user carries the fake's uid and the typed email.
  EXPECT_EQ(signedInUser, (plugins::AuthUser{"uid-signed-in", "op@example.com"}));
  EXPECT_TRUE(tester.dialogs().empty());
  EXPECT_FALSE(tester.message());
  EXPECT_TRUE(tester.exists(NodeKind::text, "Select a Timing session"));
  EXPECT_TRUE(tester.exists(NodeKind::text, "User :  op@example.com"));
  EXPECT_FALSE(tester.exists(NodeKind::textField, "Email"));
}

TEST_F(SignInScreen, AfterASignOutTheSignInScreenShowsTwoEmptyFields) {
  signInWith("op@example.com", "secret");
  ASSERT_TRUE(tester.exists(NodeKind::button, "Sign Out"));

  // Signing out must come back to a sign-in screen whose fields start empty, not with the last
  // texts.
  tester.tapButton("Sign Out");

  EXPECT_EQ(tester.node(email()).props.text, "");
  EXPECT_EQ(tester.node(password()).props.text, "");
}

// Without `start()` and after `resetGlobals`, no cloud app exists. The failure continuation must
// already have run when `signIn` returns, and the success continuation never runs. The error names
// the plugin "authentication".
TEST(SignIn, WithoutACloudAppFailsThroughItsContinuation) {
  testing::resetGlobals();
  std::optional<plugins::PluginError> failure;
  bool succeeded = false;
  signIn(
      "op@example.com", "secret", [&] { succeeded = true; },
      [&](const plugins::PluginError& error) { failure = error; });
  EXPECT_FALSE(succeeded);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->plugin, "authentication");
}

}  // namespace
}  // namespace tessivar::app
