// The session selection screen and the clearing of a session, driven through
// the headless tester, with the real cloud plugins talking to the emulator
// (through a relay that shows how the app used them).
#include "app/session_view.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/login_view.h"
#include "app/tests/cloud_relay.h"
#include "app/tests/main_screen_test_support.h"
#include "platform/plugins/tests/emulator_support.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {
namespace {

using plugins::firestore_channel::kBatchCommit;
using plugins::firestore_channel::kQueryGet;
using testing::CloudRelay;
using ui::NodeKind;

// The password for the account that SetUp creates; the sign-out test also types it again into the
// sign-in screen.
constexpr const char* kPassword = "correct horse";
constexpr const char* kSessionTitle = "Select a Timing session";
constexpr const char* kQuestion = "The session is not Empty. Clear it ?";
constexpr const char* kProgress = "Clear Session ...";
constexpr const char* kUnreachable =
    "Unable to access the server.\nCheck your internet connection.";

// A server that only stands for "the timing link runs".
class IdleServer : public runtime::TcpServer {
 public:
  // Never accepts or listens. Setting it as serverSocket only makes the screen see a running
  // timing link, and close reports being done at once.
  std::uint16_t port() const override { return 0; }
  void acceptConnections(AcceptHandler) override {}
  void close(std::function<void()> done) override { done(); }
};

class SessionViewTest : public ::testing::Test {
 protected:
  // Every test starts with reset globals, because the tests set sessionNumber, signedInUser and
  // serverSocket directly. Without an emulator the test is skipped before any cloud object is
  // made.
  void SetUp() override {
    testing::resetGlobals();
    std::optional<std::string> url = plugins::testing::emulatorUrl();
    if (!url) {
      GTEST_SKIP() << plugins::testing::kNoEmulator;
    }
    admin_.emplace(tester.eventLoop(), *transport_, *url);
    native_ = std::make_unique<plugins::testing::NativeSides>(
        nativeMessenger_.handle(), tester.eventLoop(), *transport_,
        plugins::testing::emulatorEndpoints(*url), credentials_);
    // The plugins talk over the app messenger. The relay joins it to the native messenger, so
    // every plugin call and its answer pass through the relay and are recorded.
    pluginMessenger.emplace(appMessenger_.handle());
    defaultCloudApp = plugins::testing::initializeAndWait(tester.eventLoop(), *pluginMessenger,
                                                          plugins::testing::buildOptions());
    ASSERT_TRUE(defaultCloudApp);
    // A fresh account per test. Session paths contain its uid, so the records of one test are
    // found only under that user.
    user_ = admin_->signUp(kPassword);
    signIn();
  }
  void TearDown() override { testing::resetGlobals(); }

  // What the sign-in screen does on success.
  void signIn() {
    std::optional<plugins::PluginError> error;
    bool signedIn = false;
    plugins::FirebaseAuth::instanceFor(*defaultCloudApp)
        .signInWithEmailAndPassword(
            user_.email, kPassword,
            [&](plugins::AuthUser user) {
              // Sets the global user that the session screen checks before any read, as the
              // sign-in screen would.
              signedInUser = user;
              signedIn = true;
            },
            [&](const plugins::PluginError& e) { error = e; });
    // Runs the event loop until one of the two callbacks has fired.
    ASSERT_TRUE(tester.waitUntil([&] { return signedIn || error; }));
    ASSERT_TRUE(signedIn) << error->text();
  }

  std::string sessionPath(std::int64_t number) const {
    return "timing_sessions/" + user_.uid + "/session_data_" + std::to_string(number);
  }
  // Writes the records directly through the emulator admin, bypassing the app. The ids r000, r001
  // and so on are zero-padded to three digits, so 120 records run from r000 to r119.
  void putRecords(std::int64_t number, int count) {
    for (int i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "r%03d", i);
      admin_->putDocument(sessionPath(number) + "/" + id, testing::recordData(i, i, 1, 1000 * i));
    }
  }
  // Counts the documents the server still holds under the session, independent of anything the app
  // shows.
  std::size_t recordsLeft(std::int64_t number) {
    return admin_->documentIds(sessionPath(number)).size();
  }

  void showSessionView() { tester.show(ui::Widget::make<SessionView>()); }
  ui::NodeId field() const { return tester.find(NodeKind::textField, "Timing Session Nr"); }
  std::string fieldText() const { return tester.node(field()).props.text; }
  bool nextEnabled() const { return tester.isEnabled(tester.find(NodeKind::button, "Next")); }
  bool onSessionScreen() const { return tester.exists(NodeKind::text, kSessionTitle); }
  // The main screen is recognised by its server-off status text.
  bool onMainScreen() const { return tester.exists(NodeKind::text, kServerOffStatus); }
  bool questionShown() const { return tester.exists(NodeKind::text, kQuestion); }
  bool progressShown() const { return tester.exists(NodeKind::text, kProgress); }

  // Enters `number` and presses "Next"; returns once the outcome shows.
  void enterAndPressNext(const std::string& number) {
    tester.enterText(field(), number);
    pressNext();
  }
  void pressNext() {
    tester.tapButton("Next");
    // Waits for any of the three outcomes of a check: the main screen for an empty session, the
    // question for a session with records, or a message for a failed read.
    ASSERT_TRUE(tester.waitUntil([&] { return onMainScreen() || questionShown() || message(); }));
  }
  std::optional<std::string> message() const { return tester.message(); }
  // The main screen's count of the records it shows; -1 when not shown.
  int timesShown() const {
    constexpr std::string_view prefix = "Times in Session: ";
    for (const std::string& text : tester.texts()) {
      if (text.starts_with(prefix)) {
        return std::stoi(text.substr(prefix.size()));
      }
    }
    return -1;
  }

  // Ticks the box of the question and presses "Yes"; returns once the
  // clearing ended.
  void confirmClear() {
    // Ticks the check box, which enables "Yes".
    tester.toggle(tester.nth(NodeKind::checkBox));
    tester.tapButton("Yes");
    // Returns only after the question and the progress dialog are both gone, so it covers a
    // clearing with several passes as well as one that makes no call.
    ASSERT_TRUE(tester.waitUntil([&] { return !progressShown() && !questionShown(); }));
  }

  // Only the query reads and batch commits that went through the relay, in the order they were
  // made.
  std::vector<CloudRelay::Call> reads() const { return relay_.callsOf(kQueryGet); }
  std::vector<CloudRelay::Call> commits() const { return relay_.callsOf(kBatchCommit); }

  // The tester must be declared first: the transport, the messengers and, through them, the relay
  // are built from its event loop in declaration order.
  ui::testing::Tester tester;
  std::unique_ptr<cloud::HttpTransport> transport_ = cloud::makeHttpTransport(tester.eventLoop());
  engine::Messenger appMessenger_{tester.eventLoop()};
  engine::Messenger nativeMessenger_{tester.eventLoop()};
  plugins::MemoryCredentialStore credentials_;
  std::optional<plugins::testing::EmulatorAdmin> admin_;
  std::unique_ptr<plugins::testing::NativeSides> native_;
  // Declared after both messengers because it takes their handles.
  CloudRelay relay_{appMessenger_.handle(), nativeMessenger_.handle()};
  plugins::AuthUser user_;
};

// --- the number field -------------------------------------------------------

using SessionNumberField = SessionViewTest;

TEST_F(SessionNumberField, IsACentredFourDigitFieldWithItsLabelAndHint) {
  showSessionView();
  const ui::RenderNode& node = tester.node(field());
  EXPECT_EQ(node.props.label, "Timing Session Nr");
  EXPECT_EQ(node.props.hint, "Enter a value");
  EXPECT_TRUE(node.props.centred);
  EXPECT_TRUE(node.props.digitsOnly);
  EXPECT_EQ(node.props.maxLength, 4);
  EXPECT_TRUE(node.props.numericKeyboard);
  EXPECT_EQ(node.rect.width, 140);
  EXPECT_EQ(fieldText(), "");
  EXPECT_FALSE(nextEnabled());
  // The label holds two blanks after the colon.
  EXPECT_TRUE(tester.exists(NodeKind::text, "User :  " + user_.email));
}

// typeText enters one character at a time, so a letter or a fifth digit is refused keystroke by
// keystroke. enterText replaces the whole text at once, and a paste of "4-5x" keeps only its
// digits, 45. The field shows "0012" as typed, while the stored number is 12.
TEST_F(SessionNumberField, StoresTheTypedNumber) {
  struct Case {
    const char* name;
    const char* typed;
    bool pasted;
    std::optional<std::int64_t> stored;
    const char* shown;
  };
  const Case cases[] = {
      {"leading zeros vanish", "0012", false, 12, "0012"},
      {"zero is a number", "0", false, 0, "0"},
      {"a letter is not taken", "12a", false, 12, "12"},
      {"a fifth digit is not taken", "12345", false, 1234, "1234"},
      {"only letters leave the field empty", "ab", false, std::nullopt, ""},
      {"a paste keeps its digits", "4-5x", true, 45, "45"},
  };
  for (const Case& c : cases) {
    // sessionNumber is global and survives a new showing of the screen, so each case starts from
    // no number.
    sessionNumber.reset();
    showSessionView();
    if (c.pasted) {
      tester.enterText(field(), c.typed);
    } else {
      tester.typeText(field(), c.typed);
    }
    EXPECT_EQ(sessionNumber, c.stored) << c.name;
    EXPECT_EQ(fieldText(), c.shown) << c.name;
    EXPECT_EQ(nextEnabled(), c.stored.has_value()) << c.name;
  }
}

TEST_F(SessionNumberField, EmptyingTheFieldClearsTheNumberAndDisablesNext) {
  showSessionView();
  tester.typeText(field(), "7");
  ASSERT_TRUE(nextEnabled());
  tester.enterText(field(), "");
  EXPECT_EQ(sessionNumber, std::nullopt);
  EXPECT_FALSE(nextEnabled());
}

TEST_F(SessionNumberField, ChecksTheSessionNamedByTheNumberWithoutLeadingZeros) {
  showSessionView();
  enterAndPressNext("0012");
  ASSERT_EQ(reads().size(), 1u);
  EXPECT_EQ(reads()[0].message.at("path"), sessionPath(12));
  // One document is enough to tell an empty session from a full one.
  EXPECT_EQ(reads()[0].message.at("limit"), 1);
  // Shown again, the field holds the number.
  tester.tapButton("Change");
  EXPECT_EQ(fieldText(), "12");
  EXPECT_TRUE(nextEnabled());
}

// --- "Next" -----------------------------------------------------------------

using SessionCheck = SessionViewTest;

TEST_F(SessionCheck, AnEmptySessionOpensTheMainScreen) {
  showSessionView();
  enterAndPressNext("3");
  EXPECT_TRUE(onMainScreen());
  EXPECT_FALSE(onSessionScreen());
  EXPECT_TRUE(tester.dialogs().empty());
}

TEST_F(SessionCheck, ASessionWithRecordsAsksWhetherToClearIt) {
  putRecords(4, 1);
  showSessionView();
  enterAndPressNext("4");
  ASSERT_TRUE(questionShown());
  EXPECT_TRUE(onSessionScreen());
  EXPECT_FALSE(tester.node(tester.dialogs().back()).props.barrierDismissible);
}

TEST_F(SessionCheck, AFailedReadShowsTheTwoLineMessageForFourSeconds) {
  showSessionView();
  tester.enterText(field(), "5");
  admin_->failNextFirestoreRequests(1, 403);
  pressNext();
  EXPECT_EQ(message(), kUnreachable);
  EXPECT_TRUE(onSessionScreen());
  EXPECT_TRUE(tester.dialogs().empty());
  EXPECT_EQ(fieldText(), "5");
  // The message stays exactly four seconds: still shown at 3999 ms, gone at 4000 ms.
  tester.advance(std::chrono::milliseconds(3999));
  EXPECT_EQ(message(), kUnreachable);
  tester.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(message(), std::nullopt);
  // "Next" is pressed again, and this time the check gets through.
  pressNext();
  EXPECT_TRUE(onMainScreen());
}

// Without a user the check used to take the session as empty and open a
// main screen that followed nothing.
TEST_F(SessionCheck, WithoutASignedInUserNextLeadsToTheSignInScreenWithoutARead) {
  showSessionView();
  tester.enterText(field(), "5");
  // The user is dropped after the screen is built, so only the press itself can notice.
  signedInUser.reset();
  tester.tapButton("Next");
  // A single pump is enough, since no cloud call is awaited.
  tester.pump();
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  EXPECT_FALSE(onMainScreen());
  EXPECT_TRUE(reads().empty());
}

TEST_F(SessionCheck, AResultAfterTheScreenWasLeftDoesNothing) {
  struct Case {
    const char* name;
    int records;
    bool fail;
  };
  const Case cases[] = {
      {"empty session", 0, false}, {"session with records", 1, false}, {"failed read", 0, true}};
  // Each case uses its own session number, 21 to 23, so records from an earlier case do not change
  // the result.
  std::int64_t number = 20;
  for (const Case& c : cases) {
    ++number;
    putRecords(number, c.records);
    showSessionView();
    tester.enterText(field(), std::to_string(number));
    if (c.fail) {
      admin_->failNextFirestoreRequests(1, 403);
    }
    // Holds the read's answer before it reaches the app, so the screen can be replaced while the
    // check is still open.
    relay_.holdNext(kQueryGet, CloudRelay::Stage::answer);
    tester.tapButton("Next");
    ASSERT_TRUE(tester.waitUntil([&] { return relay_.holding(); })) << c.name;
    tester.show(ui::Widget::make<LoginView>());
    relay_.release();
    tester.pump();
    EXPECT_FALSE(onMainScreen()) << c.name;
    EXPECT_TRUE(tester.dialogs().empty()) << c.name;
    EXPECT_EQ(message(), std::nullopt) << c.name;
  }
}

// --- "Sign Out" ---------------------------------------------------------------

using SessionSignOut = SessionViewTest;

TEST_F(SessionSignOut, ShowsTheSignInScreenAtOnceAndSignsOut) {
  showSessionView();
  // Holds the sign-out answer, to show that the sign-in screen appears before the answer and that
  // the current user is already gone while it is held.
  relay_.holdNext(plugins::auth_channel::kSignOut, CloudRelay::Stage::answer);
  tester.tapButton("Sign Out");
  EXPECT_FALSE(onSessionScreen());
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  ASSERT_TRUE(tester.waitUntil([&] { return relay_.holding(); }));
  EXPECT_EQ(plugins::FirebaseAuth::instanceFor(*defaultCloudApp).currentUser(), std::nullopt);
  // Lets the held answer go, so nothing is left held when the test ends.
  relay_.release();
}

TEST_F(SessionSignOut, IsDisabledWhileTheTimingLinkRuns) {
  serverSocket = std::make_shared<IdleServer>();
  showSessionView();
  EXPECT_FALSE(tester.isEnabled(tester.find(NodeKind::button, "Sign Out")));
  tester.tapButton("Sign Out");
  EXPECT_TRUE(onSessionScreen());
  // The press sent no sign-out call at all.
  EXPECT_TRUE(relay_.callsOf(plugins::auth_channel::kSignOut).empty());
}

TEST_F(SessionSignOut, ANewSignInShowsTheNumberEnteredBefore) {
  showSessionView();
  tester.enterText(field(), "0042");
  tester.tapButton("Sign Out");
  // Waits for the sign-out's answer before signing in again, so a late sign-out cannot undo the
  // new sign-in.
  ASSERT_TRUE(tester.waitUntil([&] {
    const auto signOuts = relay_.callsOf(plugins::auth_channel::kSignOut);
    return !signOuts.empty() && signOuts[0].answer.has_value();
  }));
  tester.enterText(tester.find(NodeKind::textField, "Email"), user_.email);
  tester.enterText(tester.find(NodeKind::textField, "Password"), kPassword);
  tester.tapButton("Sign In");
  ASSERT_TRUE(tester.waitUntil([&] { return onSessionScreen(); }));
  // Two sign-ins: the one from SetUp and this one.
  EXPECT_EQ(relay_.callsOf(plugins::auth_channel::kSignIn).size(), 2u);
  // The number survives the sign-out because it lives in the global sessionNumber and is shown
  // without leading zeros.
  EXPECT_EQ(fieldText(), "42");
  EXPECT_TRUE(nextEnabled());
}

// --- clearing a session -------------------------------------------------------

using ClearSession = SessionViewTest;

TEST_F(ClearSession, YesIsEnabledOnlyWhileTheBoxIsTickedAndEachShowingStartsUnticked) {
  putRecords(6, 1);
  showSessionView();
  // The question is shown twice, each time through "No" and "Change", to check that each showing
  // starts with an unticked box.
  for (const char* showing : {"first", "second"}) {
    enterAndPressNext("6");
    ASSERT_TRUE(questionShown()) << showing;
    EXPECT_EQ(tester.textsIn(tester.dialogs().back()),
              (std::vector<std::string>{kQuestion, "Clear Session"}))
        << showing;
    const ui::NodeId box = tester.nth(NodeKind::checkBox);
    EXPECT_FALSE(tester.isChecked(box)) << showing;
    EXPECT_FALSE(tester.isEnabled(tester.find(NodeKind::button, "Yes"))) << showing;
    tester.toggle(box);
    EXPECT_TRUE(tester.isEnabled(tester.find(NodeKind::button, "Yes"))) << showing;
    tester.toggle(box);
    EXPECT_FALSE(tester.isEnabled(tester.find(NodeKind::button, "Yes"))) << showing;
    EXPECT_TRUE(tester.isEnabled(tester.find(NodeKind::button, "No"))) << showing;
    // The box is ticked again, so the tap outside is tried while "Yes" is enabled.
    tester.toggle(box);
    tester.tapBarrier();
    EXPECT_TRUE(questionShown()) << showing << ": a tap outside does not close it";
    tester.tapButton("No");
    EXPECT_TRUE(onMainScreen()) << showing;
    tester.tapButton("Change");
  }
}

TEST_F(ClearSession, YesIsDeepOrange) {
  putRecords(6, 1);
  showSessionView();
  enterAndPressNext("6");
  EXPECT_EQ(tester.node(tester.find(NodeKind::button, "Yes")).props.background,
            ui::colors::kDeepOrange);
}

TEST_F(ClearSession, NoDeletesNothing) {
  putRecords(7, 3);
  showSessionView();
  enterAndPressNext("7");
  tester.tapButton("No");
  EXPECT_TRUE(onMainScreen());
  // The main screen eventually shows all three records, and the server still holds them.
  EXPECT_TRUE(tester.waitUntil([&] { return timesShown() == 3; })) << timesShown();
  EXPECT_EQ(recordsLeft(7), 3u);
  EXPECT_TRUE(commits().empty());
}

TEST_F(ClearSession, DeletesInPassesOfFiftyThenOpensTheMainScreen) {
  putRecords(8, 120);
  showSessionView();
  enterAndPressNext("8");
  // Holds the first pass's read at the call stage, so the progress dialog can be checked while the
  // clearing is under way.
  relay_.holdNext(kQueryGet, CloudRelay::Stage::call);
  tester.toggle(tester.nth(NodeKind::checkBox));
  tester.tapButton("Yes");
  ASSERT_TRUE(tester.waitUntil([&] { return relay_.holding(); }));
  EXPECT_TRUE(progressShown());
  EXPECT_TRUE(tester.exists(NodeKind::spinner, ""));
  tester.tapBarrier();
  EXPECT_TRUE(progressShown()) << "a tap outside does not close it";
  relay_.release();
  ASSERT_TRUE(tester.waitUntil([&] { return onMainScreen(); }));
  EXPECT_FALSE(progressShown());
  EXPECT_TRUE(tester.dialogs().empty());

  // The check's read, then the passes.
  std::vector<std::size_t> returned;
  for (const CloudRelay::Call& read : reads()) {
    EXPECT_EQ(read.message.at("path"), sessionPath(8));
    returned.push_back(read.answer->result.at("documents").size());
  }
  // The check read with limit 1 returned 1 record. Then 120 records came back in passes of 50, 50
  // and 20, and a last read returning 0 ended the clearing.
  EXPECT_EQ(returned, (std::vector<std::size_t>{1, 50, 50, 20, 0}));
  std::vector<std::size_t> deleted;
  for (const CloudRelay::Call& commit : commits()) {
    deleted.push_back(commit.message.at("writes").size());
  }
  // No commit follows the empty read, so there are three commits for three reads that found
  // records.
  EXPECT_EQ(deleted, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(recordsLeft(8), 0u);
  // The main screen follows the cleared session.
  ASSERT_TRUE(tester.waitUntil([&] { return !relay_.callsOf("listen").empty(); }));
  EXPECT_EQ(relay_.callsOf("listen")[0].message.at("arguments").at("path"), sessionPath(8));
}

TEST_F(ClearSession, ACommitFailingInTheSecondPassLeavesTheFirstPassDeleted) {
  putRecords(9, 120);
  showSessionView();
  enterAndPressNext("9");
  // Let the first commit through, then fail the second one at the server.
  relay_.holdNext(kBatchCommit, CloudRelay::Stage::answer);
  tester.toggle(tester.nth(NodeKind::checkBox));
  tester.tapButton("Yes");
  ASSERT_TRUE(tester.waitUntil([&] { return relay_.holding(); }));
  // While the first answer is held, the next commit is set to be caught before it leaves, so the
  // failure below hits only the second pass.
  relay_.holdNext(kBatchCommit, CloudRelay::Stage::call);
  relay_.release();
  ASSERT_TRUE(tester.waitUntil([&] { return relay_.holding(); }));
  // The next request the server sees, the held second commit, fails with 403.
  admin_->failNextFirestoreRequests(1, 403);
  relay_.release();
  ASSERT_TRUE(tester.waitUntil([&] { return !progressShown(); }));
  EXPECT_TRUE(onSessionScreen());
  EXPECT_TRUE(tester.dialogs().empty());
  EXPECT_EQ(message(), std::nullopt);
  EXPECT_EQ(fieldText(), "9");
  EXPECT_EQ(commits().size(), 2u);
  // The first pass deleted 50 of the 120 records, leaving 70. The failure returns to the session
  // screen with the number kept and no message.
  EXPECT_EQ(recordsLeft(9), 70u);
}

TEST_F(ClearSession, ASessionEmptiedMeanwhileNeedsNoBatch) {
  putRecords(10, 1);
  showSessionView();
  enterAndPressNext("10");
  // The only record is deleted behind the app's back, after the question was shown.
  admin_->deleteDocument(sessionPath(10) + "/r000");
  confirmClear();
  EXPECT_TRUE(onMainScreen());
  // The check read and a single pass read of up to 50 that found nothing, so no commit was made.
  ASSERT_EQ(reads().size(), 2u);
  EXPECT_EQ(reads()[1].message.at("limit"), 50);
  EXPECT_TRUE(reads()[1].answer->result.at("documents").empty());
  EXPECT_TRUE(commits().empty());
}

// Without a number the clearing has nothing to clear and the main screen
// follows; without a user it used to open a main screen that followed
// nothing, over records still there.
TEST_F(ClearSession, WithoutAUserOrANumberMakesNoCloudCall) {
  struct Case {
    const char* name;
    std::function<void()> lose;
    bool mainScreen;  // else the sign-in screen
  };
  // Without a user the clearing leads to the sign-in screen; without a number it goes straight to
  // the main screen.
  const Case cases[] = {{"no signed-in user", [] { signedInUser.reset(); }, false},
                        {"no session number", [] { sessionNumber.reset(); }, true}};
  putRecords(11, 2);
  for (const Case& c : cases) {
    // The user is restored each round, since the first case drops it.
    signedInUser = user_;
    showSessionView();
    enterAndPressNext("11");
    ASSERT_TRUE(questionShown()) << c.name;
    // The check read has already happened, so any further read would come from the clearing.
    const std::size_t readsBefore = reads().size();
    c.lose();
    confirmClear();
    EXPECT_EQ(onMainScreen(), c.mainScreen) << c.name;
    EXPECT_EQ(tester.exists(NodeKind::button, "Sign In"), !c.mainScreen) << c.name;
    EXPECT_EQ(reads().size(), readsBefore) << c.name;
  }
  EXPECT_TRUE(commits().empty());
  EXPECT_EQ(recordsLeft(11), 2u);
}

// Two quick presses of "Next" ask twice. Answering the upper question "No"
// leaves the session screen; a "Yes" to the lower one then must not start a
// clearing whose progress dialog nobody would close.
TEST_F(ClearSession, AnAnswerAfterTheScreenWasLeftDoesNothing) {
  putRecords(13, 2);
  showSessionView();
  // Both presses happen before either answer, so two checks run and two questions open, one above
  // the other.
  tester.enterText(field(), "13");
  tester.tapButton("Next");
  tester.tapButton("Next");
  ASSERT_TRUE(tester.waitUntil([&] { return tester.dialogs().size() == 2; }));
  // Finds the button with this text that belongs to the topmost dialog, because both dialogs hold
  // the same buttons. It throws if the topmost dialog has none.
  auto inTopDialog = [&](const std::string& label) {
    for (const ui::RenderNode& node : tester.all(NodeKind::button)) {
      if (node.props.text == label &&
          tester.renderer().layerOf(node.id) == tester.dialogs().back()) {
        return node.id;
      }
    }
    throw std::runtime_error("no " + label + " in the top dialog");
  };
  tester.tap(inTopDialog("No"));
  ASSERT_TRUE(onMainScreen());
  ASSERT_EQ(tester.dialogs().size(), 1u);
  tester.toggle(tester.nth(NodeKind::checkBox));
  tester.tap(inTopDialog("Yes"));
  // The lower dialog closes without a clearing: no progress dialog and no reads beyond the two
  // checks, and both records are still on the server.
  EXPECT_TRUE(tester.dialogs().empty());
  EXPECT_FALSE(progressShown());
  EXPECT_TRUE(onMainScreen());
  EXPECT_EQ(reads().size(), 2u);
  EXPECT_EQ(recordsLeft(13), 2u);
}

}  // namespace
}  // namespace tessivar::app
