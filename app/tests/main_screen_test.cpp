// The main screen's own part: which controls are enabled, the window sizes
// it asks for, and the two ways out of it. The window manager and the
// authentication are fake native sides on a real messenger.
#include <gtest/gtest.h>

#include <array>

#include "app/tests/main_screen_test_support.h"
#include "platform/engine/messenger.h"
#include "platform/plugins/firebase_auth/auth_channel.h"
#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/tests/plugin_test_support.h"
#include "platform/plugins/window_manager/window_manager_channel.h"

namespace tessivar::app {
namespace {

using plugins::DocumentChangeType;
using testing::change;
using testing::recordData;
using ui::NodeKind;

// One setSize request's width and height as the fake window-manager side recorded them; the
// defaulted equality lets a test compare whole vectors of them with EXPECT_EQ.
struct WindowSize {
  double width = 0;
  double height = 0;
  bool operator==(const WindowSize&) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it in failure messages, so a
// mismatch prints as "400 x 600" rather than as raw bytes.
void PrintTo(const WindowSize& s, std::ostream* os) {
  *os << s.width << " x " << s.height;
}

// Members are built in declaration order: the tester's event loop first, then the messenger on
// that loop, then the client and the handlers on the messenger's handle. Moving the tester below
// the messenger would hand it a loop that does not exist yet.
class MainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the globals first so that nothing another test left behind leaks in. Then it points
    // the screen's plugin messenger at this fixture's client and sets session 12 and a signed-in
    // user, which the title and "User :" texts depend on.
    testing::resetGlobals();
    pluginMessenger = client_;
    sessionNumber = 12;
    signedInUser = plugins::AuthUser{"uid-1", "op@example.com"};
  }
  // A server left listening is stopped and awaited before the globals are cleared, so the next
  // test starts with the link down.
  void TearDown() override { testing::stopLinkAndResetGlobals(tester, state); }

  void show() {
    tester.show(
        ui::Widget::make<testing::ObservedMainScreen>(LinkEndpoint{"127.0.0.1", 0}, &state));
    ASSERT_TRUE(state);
  }
  // Delivers count "added" changes with ids r0, r1, … in one snapshot straight to the state.
  // Record i gets recordData(i, i, 1, 100 + i), so i = 2 gives bib 2, inSqn 2, chN 1, time 102.
  // The pump renders the rebuilt frame before any checks run.
  void addRecords(int count) {
    std::vector<plugins::DocumentChange> changes;
    for (int i = 0; i < count; ++i) {
      changes.push_back(
          change(DocumentChangeType::added, "r" + std::to_string(i), recordData(i, i, 1, 100 + i)));
    }
    state->onSessionSnapshot(plugins::ChangeSnapshot{std::move(changes)});
    tester.pump();
  }
  // "Only new times" is tapped after Start. The wait ends once the serverSocket global is set,
  // that is, once the server listens.
  void startServer() {
    tester.tapButton("Start");
    tester.tapButton("Only new times");
    ASSERT_TRUE(tester.waitUntil([] { return serverSocket != nullptr; }));
  }
  // Looks the button up by its label and reads the tester's enabled flag for it.
  bool enabled(std::string_view label) const {
    return tester.isEnabled(tester.find(NodeKind::button, label));
  }
  // Every message sent before this one has been handled once it is answered.
  void flushMessenger() {
    // `answered` is captured by reference and is only read inside the wait below, while it is
    // still alive.
    bool answered = false;
    client_.send("test/ping", nlohmann::json::object(), [&](engine::Reply) { answered = true; });
    ASSERT_TRUE(tester.waitUntil([&] { return answered; }));
  }

  // A headless tester with its own event loop and a 400 by 600 surface; every other member runs on
  // this loop.
  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 600}};
  engine::Messenger messenger_{tester.eventLoop()};
  // SetUp hands this client to pluginMessenger, so the screen's plugin calls reach the handlers
  // registered on messenger_.
  engine::MessengerClient client_{messenger_.handle()};
  // Answers each ping with an empty object; flushMessenger waits for that reply.
  engine::ChannelHandler ping_{messenger_.handle(), "test/ping",
                               [](const nlohmann::json&, engine::Responder& responder) {
                                 responder.result(nlohmann::json::object());
                               }};
  // Only setSize requests, in the order they arrive.
  std::vector<WindowSize> sizes_;
  // Every window-manager message is answered with null so no caller is left waiting; only setSize
  // leaves a record.
  engine::ChannelHandler windowManager_{
      messenger_.handle(), plugins::window_manager::kChannel,
      [this](const nlohmann::json& message, engine::Responder& responder) {
        if (message.at("method") == plugins::window_manager::method::kSetSize) {
          const auto& arguments = message.at("arguments");
          sizes_.push_back(
              {arguments.at("width").get<double>(), arguments.at("height").get<double>()});
        }
        responder.result(nullptr);
      }};
  // Set by ObservedMainScreen when show() builds the screen. The shared pointer keeps the state
  // alive after it is unmounted, so tests can still call mounted() on it.
  std::shared_ptr<MainScreenState> state;
};

// One row of the enabling table: whether the server runs, how many records the session has,
// whether a session number is set, and what the screen must then show.
struct EnablingCase {
  const char* name;
  bool serverRuns;
  int records;
  bool sessionNumberSet;
  // Expected: Change, Start, Stop, Save to File, Sign Out, Select Times to resend.
  std::array<bool, 6> enabled;
  // Must read "Times in Session: N", where N equals records.
  const char* timesInSession;
  // In the row without a session number the expected title ends at "Session ".
  const char* title;
};

class MainScreenEnabling : public MainScreenTest,
                           public ::testing::WithParamInterface<EnablingCase> {};

// Order matters: the session number is cleared before show() so the first build sees it missing,
// and the records arrive before the server starts.
TEST_P(MainScreenEnabling, ControlsFollowTheServerAndTheSessionList) {
  const EnablingCase& c = GetParam();
  if (!c.sessionNumberSet) {
    sessionNumber.reset();
  }
  show();
  addRecords(c.records);
  if (c.serverRuns) {
    startServer();
  }
  // Same order as the `enabled` field's comment, so a mismatch prints position by position.
  const std::array<bool, 6> shown{enabled("Change"),   enabled("Start"),
                                  enabled("Stop"),     enabled("Save to File"),
                                  enabled("Sign Out"), enabled("Select Times to resend")};
  EXPECT_EQ(shown, c.enabled);
  EXPECT_TRUE(tester.exists(NodeKind::text, c.timesInSession));
  EXPECT_TRUE(tester.exists(NodeKind::text, c.title));
  EXPECT_TRUE(tester.exists(NodeKind::text, "User :  op@example.com"));
}

// For example, ServerRunning disables Change, Start and Sign Out and enables Stop, Save to File
// and Select Times to resend. EmptySession differs from ServerStopped only in Save to File, which
// is disabled with 0 records. NoSessionNumber disables Start. The last argument names each
// instance after its row.
INSTANTIATE_TEST_SUITE_P(States, MainScreenEnabling,
                         ::testing::Values(EnablingCase{"ServerStopped",
                                                        false,
                                                        2,
                                                        true,
                                                        {true, true, false, true, true, false},
                                                        "Times in Session: 2",
                                                        "Timing Session 12"},
                                           EnablingCase{"EmptySession",
                                                        false,
                                                        0,
                                                        true,
                                                        {true, true, false, false, true, false},
                                                        "Times in Session: 0",
                                                        "Timing Session 12"},
                                           EnablingCase{"ServerRunning",
                                                        true,
                                                        2,
                                                        true,
                                                        {false, false, true, true, false, true},
                                                        "Times in Session: 2",
                                                        "Timing Session 12"},
                                           EnablingCase{"NoSessionNumber",
                                                        false,
                                                        1,
                                                        false,
                                                        {true, false, false, true, true, false},
                                                        "Times in Session: 1",
                                                        "Timing Session "}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MainScreenTest, TheTextsAndTheirSizes) {
  show();
  struct Shown {
    const char* text;
    double size;
  };
  // Each pair is an exact text and its style size; the text is streamed into the message so a
  // failure names it.
  for (const Shown& s : {Shown{"Server : OFF", 18}, Shown{"Timing Session 12", 16},
                         Shown{"Local Server", 20}, Shown{"Times in Session: 0", 14},
                         Shown{"Sent to Socket: 0", 14}, Shown{"User :  op@example.com", 14}}) {
    EXPECT_EQ(tester.node(tester.find(NodeKind::text, s.text)).props.style.size, s.size) << s.text;
  }
  for (const char* small : {"Change", "Save to File", "Sign Out"}) {
    EXPECT_EQ(tester.node(tester.find(NodeKind::button, small)).props.style.size, 12) << small;
  }
  // The Save to File button has a fixed 80 by 30 rect.
  const ui::RenderNode save = tester.node(tester.find(NodeKind::button, "Save to File"));
  EXPECT_EQ(save.rect.width, 80);
  EXPECT_EQ(save.rect.height, 30);
  EXPECT_EQ(tester.node(tester.find(NodeKind::button, "Stop")).props.background,
            ui::colors::kDeepOrange);
  EXPECT_EQ(tester.node(tester.find(NodeKind::button, "Sign Out")).props.background,
            ui::colors::kPurple);
}

// A loopback peer connects to the port the running server reports. The wait for connectedClient
// makes sure the link is up before resend mode is entered.
TEST_F(MainScreenTest, TheListSendsItsSelectionOverTheLinkAndEndsItsMode) {
  show();
  addRecords(3);
  startServer();
  runtime::testing::TestPeer peer(tester.eventLoop(), serverSocket->port());
  peer.startReading();
  ASSERT_TRUE(tester.waitUntil([] { return connectedClient != nullptr; }));

  tester.tapButton("Select Times to resend");
  const ui::NodeId list = tester.nth(NodeKind::list);
  // Rows are tapped as 2 and then 0, yet the expected bytes are record 0's frame followed by
  // record 2's, so the frames go out in list order, not in tap order.
  tester.tapRow(list, 2);
  tester.tapRow(list, 0);
  tester.tapButton("Send");
  EXPECT_TRUE(tester.waitUntil([&] {
    return peer.received() == testing::frameOf(0, 0, 1, 100) + testing::frameOf(2, 2, 1, 102);
  })) << peer.received();
  // Both records went in one Send, and the counter rises once per Send, not once per record.
  EXPECT_EQ(state->sentToSocketCount, 1);
  // The selection button is back, so the resend mode has ended.
  EXPECT_TRUE(tester.exists(NodeKind::button, "Select Times to resend"));
}

// setSize travels as an asynchronous message, so each check first flushes the messenger.
TEST_F(MainScreenTest, TheWindowGrowsAfterTheFirstFrameAndShrinksAfterTheScreenIsLeft) {
  show();
  flushMessenger();
  // The first frame asks for 400 by 600 exactly once.
  EXPECT_EQ(sizes_, (std::vector<WindowSize>{{400, 600}}));
  addRecords(3);  // later frames ask for nothing
  flushMessenger();
  EXPECT_EQ(sizes_, (std::vector<WindowSize>{{400, 600}}));

  tester.tapButton("Change");
  flushMessenger();
  // Leaving through Change adds one request for 400 by 350.
  EXPECT_EQ(sizes_, (std::vector<WindowSize>{{400, 600}, {400, 350}}));
}

// With pluginMessenger cleared the screen has no route to the window manager. The flush still
// works because it goes through client_ directly, so an empty sizes_ after the flush shows that no
// request was sent.
TEST_F(MainScreenTest, WithoutAMessengerNoWindowRequestIsMade) {
  pluginMessenger.reset();
  show();
  tester.tapButton("Sign Out");
  flushMessenger();
  EXPECT_TRUE(sizes_.empty());
  // Sign Out still leaves the screen even though no window request was made.
  EXPECT_FALSE(state->mounted());
}

TEST_F(MainScreenTest, ChangeLeavesAndTheNextMainScreenStartsAfresh) {
  show();
  addRecords(2);
  // A nonzero counter on the first state shows that the next screen does not carry it over.
  state->sentToSocketCount = 5;
  const auto first = state;
  tester.tapButton("Change");
  EXPECT_FALSE(first->mounted());
  EXPECT_FALSE(tester.exists(NodeKind::text, "Local Server"));
  EXPECT_EQ(sessionNumber, 12) << "kept for the selection screen";

  show();
  // A fresh state object, with no records and its counters back at zero.
  EXPECT_NE(state, first);
  EXPECT_TRUE(state->sessionRecords.empty());
  for (const char* text :
       {"Server : OFF", "Times in Session: 0", "Sent to Socket: 0", "Timing Session 12"}) {
    EXPECT_TRUE(tester.exists(NodeKind::text, text)) << text;
  }
  EXPECT_FALSE(enabled("Save to File"));
}

// Once the sign-in ended under the screen, "Change" used to open a session
// selection for nobody, whose "Next" took the session as empty.
TEST_F(MainScreenTest, ChangeLeadsToTheSignInScreenOnceTheSignInEnded) {
  // The user is cleared while the screen is shown, so it is the tap on Change that has to notice
  // the ended sign-in.
  show();
  addRecords(1);
  signedInUser.reset();
  tester.tapButton("Change");
  EXPECT_FALSE(state->mounted());
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  EXPECT_FALSE(tester.exists(NodeKind::text, "Select a Timing session"));
}

// The core and auth handlers are locals, so they are registered only while this test runs.
TEST_F(MainScreenTest, SignOutReplacesTheScreenBeforeTheSignOutCompletes) {
  // A cloud app whose native authentication never answers.
  engine::ChannelHandler core(
      messenger_.handle(), plugins::core_channel::kChannel,
      [](const nlohmann::json&, engine::Responder& responder) {
        // The same eight values that initializeAndWait is given below.
        const plugins::CloudOptions options{"k", "a", "s", "p", "d", "db", "b", "m"};
        responder.result({{"apps",
                           {{{"name", plugins::kDefaultAppName},
                             {"options", plugins::core_channel::encodeOptions(options)},
                             {"pluginConstants", nlohmann::json::object()}}}}});
      });
  defaultCloudApp = plugins::testing::initializeAndWait(tester.eventLoop(), client_,
                                                        {"k", "a", "s", "p", "d", "db", "b", "m"});
  ASSERT_TRUE(defaultCloudApp);
  std::vector<nlohmann::json> signOuts;
  // Holds the moved responder so the sign-out request stays open until the test ends.
  std::optional<engine::Responder> unanswered;
  engine::ChannelHandler auth(messenger_.handle(), plugins::auth_channel::kChannel,
                              [&](const nlohmann::json& message, engine::Responder& responder) {
                                signOuts.push_back(message);
                                unanswered = std::move(responder);
                              });
  show();
  tester.tapButton("Sign Out");
  // Checked right after the tap with no flush, so the screen has been replaced before any reply
  // from the auth side.
  EXPECT_FALSE(state->mounted());
  EXPECT_FALSE(tester.exists(NodeKind::text, "Local Server"));
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  // The flush makes sure the sign-out message has reached the auth handler before it is counted.
  flushMessenger();
  ASSERT_EQ(signOuts.size(), 1u);
  EXPECT_EQ(signOuts[0].at("method"), plugins::auth_channel::kSignOut);
  // The sign-out names the default app that was initialised above.
  EXPECT_EQ(signOuts[0].at("appName"), plugins::kDefaultAppName);
  EXPECT_TRUE(unanswered.has_value()) << "the sign-out is still pending";
}

}  // namespace
}  // namespace tessivar::app
