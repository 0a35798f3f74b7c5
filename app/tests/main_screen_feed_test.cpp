// The session feed through the main screen: the subscription it makes, the
// first snapshot's rules and the live changes after it, with the cloud
// database's native side replaced by a fake snapshot stream on a real
// messenger.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/tests/main_screen_test_support.h"
#include "platform/engine/messenger.h"
#include "platform/engine/messenger_events.h"
#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/tests/plugin_test_support.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {
namespace {

using plugins::DocumentChange;
using plugins::DocumentChangeType;
using runtime::testing::TestPeer;
using testing::change;
using testing::frameOf;
using testing::recordData;

// Short names for the three change kinds used in the pushed snapshots.
constexpr DocumentChangeType kAdded = DocumentChangeType::added;
constexpr DocumentChangeType kModified = DocumentChangeType::modified;
constexpr DocumentChangeType kRemoved = DocumentChangeType::removed;

// Runs the main screen over a real messenger whose native side is fake: a core channel for app
// start-up, a ping channel and a snapshot event channel. The test pushes snapshots through the
// event channel.
class MainScreenFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetGlobals();
    // A native app initialisation that holds the default app already.
    core_ = engine::ChannelHandler(
        messenger_.handle(), plugins::core_channel::kChannel,
        [](const nlohmann::json&, engine::Responder& responder) {
          responder.result({{"apps",
                             {{{"name", plugins::kDefaultAppName},
                               {"options", plugins::core_channel::encodeOptions(options())},
                               {"pluginConstants", nlohmann::json::object()}}}}});
        });
    defaultCloudApp = plugins::testing::initializeAndWait(tester.eventLoop(), client_, options());
    ASSERT_TRUE(defaultCloudApp);
    // With uid "uid-1" and session 12, the screen should listen on
    // "timing_sessions/uid-1/session_data_12".
    signedInUser = plugins::AuthUser{"uid-1", "op@example.com"};
    sessionNumber = 12;
  }
  void TearDown() override { testing::stopLinkAndResetGlobals(tester, state); }

  static plugins::CloudOptions options() { return {"k", "a", "s", "p", "d", "db", "b", "m"}; }

  // Returns once the screen's listen request has reached the fake channel and its sink is stored.
  // Pushes before that would have nowhere to go.
  void showAndSubscribe() {
    tester.show(
        ui::Widget::make<testing::ObservedMainScreen>(LinkEndpoint{"127.0.0.1", 0}, &state));
    ASSERT_TRUE(tester.waitUntil([&] { return sink_.has_value(); }));
  }

  // All changes are encoded as one event, so each call is exactly one snapshot. An `ASSERT` inside
  // this helper ends only the helper, not the calling test.
  void push(const std::vector<DocumentChange>& changes) {
    nlohmann::json encoded = nlohmann::json::array();
    for (const DocumentChange& c : changes) {
      encoded.push_back(plugins::firestore_channel::encodeChange(c));
    }
    sink_->event({{"changes", encoded}});
    // The messenger delivers in order: once a message sent after the event
    // is answered, the snapshot has been handled.
    bool answered = false;
    client_.send("test/ping", nlohmann::json::object(), [&](engine::Reply) { answered = true; });
    ASSERT_TRUE(tester.waitUntil([&] { return answered; }));
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const SessionRecord& record : state->sessionRecords) {
      out.push_back(record.timeRecord.id);
    }
    return out;
  }

  // "Start" and then "Only new times" open the server. A `TestPeer` connects to its port and
  // reads. The helper waits until the server socket exists and until the screen has accepted the
  // client.
  std::unique_ptr<TestPeer> startAndConnect() {
    tester.tapButton("Start");
    tester.tapButton("Only new times");
    EXPECT_TRUE(tester.waitUntil([] { return serverSocket != nullptr; }));
    auto peer = std::make_unique<TestPeer>(tester.eventLoop(), serverSocket->port());
    peer->startReading();
    EXPECT_TRUE(tester.waitUntil([] { return connectedClient != nullptr; }));
    return peer;
  }
  void settle() {
    tester.waitUntil([] { return false; }, std::chrono::milliseconds(200));
  }

  // Members are built in declaration order. The messenger needs the tester's event loop, and each
  // channel handler needs the messenger above it.
  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 600}};
  engine::Messenger messenger_{tester.eventLoop()};
  engine::MessengerClient client_{messenger_.handle()};
  engine::ChannelHandler core_;
  engine::ChannelHandler ping_{messenger_.handle(), "test/ping",
                               [](const nlohmann::json&, engine::Responder& responder) {
                                 responder.result(nlohmann::json::object());
                               }};
  std::optional<engine::EventSink> sink_;
  nlohmann::json listenArguments_;
  // The listen handler stores its arguments and sink for the test to inspect and to push through.
  engine::EventChannel snapshots_{messenger_.handle(),
                                  plugins::firestore_channel::kSnapshotsChannel,
                                  [this](const nlohmann::json& arguments, engine::EventSink s) {
                                    listenArguments_ = arguments;
                                    sink_ = s;
                                    return std::nullopt;
                                  }};
  std::shared_ptr<MainScreenState> state;
};

TEST_F(MainScreenFeed, SubscribesToTheSessionOfTheSignedInUser) {
  // The screen takes the parsed number, with no leading zeros, as `sessionNumber`.
  sessionNumber = 12;  // the field read "0012"
  showAndSubscribe();
  EXPECT_EQ(listenArguments_.at("path"), "timing_sessions/uid-1/session_data_12");
  EXPECT_TRUE(state->sessionSubscription.has_value());
}

// With no signed-in user the screen never listens, so no sink arrives and no subscription is kept.
TEST_F(MainScreenFeed, WithoutASignedInUserNothingIsFollowed) {
  signedInUser.reset();
  tester.show(ui::Widget::make<testing::ObservedMainScreen>(LinkEndpoint{"127.0.0.1", 0}, &state));
  settle();
  EXPECT_FALSE(sink_.has_value());
  EXPECT_FALSE(state->sessionSubscription.has_value());
}

// The first snapshot is sorted by time and counted on screen. Each record keeps `toSend` set, and
// nothing reaches the peer even though it is connected.
TEST_F(MainScreenFeed, TheFirstSnapshotIsSortedByTimeAndWritesNothingEvenToAPeer) {
  showAndSubscribe();
  auto peer = startAndConnect();
  push({change(kAdded, "c", recordData(3, 3, 1, 30)), change(kAdded, "a", recordData(1, 1, 1, 10)),
        change(kAdded, "b", recordData(2, 2, 1, 20))});
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  for (const SessionRecord& record : state->sessionRecords) {
    EXPECT_TRUE(record.toSend);
  }
  settle();
  EXPECT_EQ(peer->received(), "");
  EXPECT_EQ(state->sentToSocketCount, 0);
  EXPECT_TRUE(tester.exists(ui::NodeKind::text, "Times in Session: 3"));
}

// The session shows only once a first snapshot arrives, even an empty one. After it, an added
// record is written to the peer at once, counted once and has `toSend` cleared.
TEST_F(MainScreenFeed, AfterAnEmptyFirstSnapshotAnAddedRecordIsWrittenAtOnce) {
  showAndSubscribe();
  EXPECT_FALSE(state->showsSession());
  push({});
  EXPECT_TRUE(state->sessionRecords.empty());
  EXPECT_TRUE(state->showsSession());
  auto peer = startAndConnect();
  push({change(kAdded, "a", recordData(9, 4, 2, 77))});
  EXPECT_TRUE(tester.waitUntil([&] { return peer->received() == frameOf(9, 4, 2, 77); }));
  EXPECT_EQ(state->sentToSocketCount, 1);
  EXPECT_FALSE(state->sessionRecords[0].toSend);
}

// After the first snapshot, added records append in arrival order and duplicates of an id are
// kept. A modification replaces the first record with that id, or appends when none has it. A
// removal takes out only the first match and ignores unknown ids.
TEST_F(MainScreenFeed, LaterChangesAppendInArrivalOrderReplaceAndRemoveTheFirstMatch) {
  showAndSubscribe();
  push({change(kAdded, "x", recordData(1, 1, 1, 500)),
        change(kAdded, "y", recordData(2, 2, 1, 600))});
  // Later "added" changes are not sorted.
  push({change(kAdded, "late", recordData(3, 3, 1, 900)),
        change(kAdded, "early", recordData(4, 4, 1, 100)),
        change(kAdded, "x", recordData(5, 5, 1, 50))});  // a second record with id "x"
  EXPECT_EQ(ids(), (std::vector<std::string>{"x", "y", "late", "early", "x"}));

  push({change(kModified, "x", recordData(6, 6, 1, 60))});
  EXPECT_EQ(ids(), (std::vector<std::string>{"x", "y", "late", "early", "x"}));
  EXPECT_EQ(state->sessionRecords[0].timeRecord.bib, 6) << "the first record with the id";
  EXPECT_EQ(state->sessionRecords[4].timeRecord.bib, 5);

  push({change(kModified, "new", recordData(7, 7, 1, 70))});
  EXPECT_EQ(ids().back(), "new") << "an unknown id is appended";

  push({change(kRemoved, "x", recordData(6, 6, 1, 60))});
  EXPECT_EQ(ids(), (std::vector<std::string>{"y", "late", "early", "x", "new"}));
  push({change(kRemoved, "nobody", recordData(0, 0, 0, 0))});
  EXPECT_EQ(ids(), (std::vector<std::string>{"y", "late", "early", "x", "new"}));
}

// The modified record's frame reaches the peer, while b (msgCmd 5) has no frame, is not written
// and keeps `toSend` cleared. `settle` confirms no second frame follows.
TEST_F(MainScreenFeed, AModifiedRecordIsWrittenAndCountedWithAPeer) {
  showAndSubscribe();
  push({change(kAdded, "a", recordData(1, 1, 1, 10))});
  auto peer = startAndConnect();
  push({change(kModified, "a", recordData(1, 1, 1, 11)),
        change(kAdded, "b", recordData(2, 2, 1, 20, 5))});  // no frame: not written
  EXPECT_TRUE(tester.waitUntil([&] { return peer->received() == frameOf(1, 1, 1, 11); }));
  settle();
  EXPECT_EQ(peer->received(), frameOf(1, 1, 1, 11));
  EXPECT_EQ(state->sentToSocketCount, 1);
  EXPECT_FALSE(state->sessionRecords[0].toSend);
  EXPECT_FALSE(state->sessionRecords[1].toSend) << "a record without a frame is never marked";
}

// An unreadable document used to drop every change after it in its snapshot
// (in a first snapshot: all of it); now only the document itself is skipped,
// with one line on stderr that names it.
TEST_F(MainScreenFeed, AnUnreadableChangeIsSkippedAndTheRestOfItsSnapshotApplies) {
  // An empty first snapshot first, so the next push is handled as live changes.
  showAndSubscribe();
  push({});
  cloud::FieldMap noTime = recordData(2, 2, 1, 20);
  noTime.erase("time");
  ::testing::internal::CaptureStderr();
  push({change(kAdded, "a", recordData(1, 1, 1, 10)), change(kAdded, "bad", noTime),
        change(kAdded, "c", recordData(3, 3, 1, 30))});
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  // Exactly one line is printed, and it carries the bad document's path as the change reports it.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_NE(printed.find("timing_sessions/u/x/bad"), std::string::npos) << printed;
  // The subscription keeps delivering after a skipped document.
  push({change(kAdded, "d", recordData(4, 4, 1, 40))});
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c", "d"}));
}

// A removal used to be read like any change, so a document whose last fields
// could not be read stayed listed (counted, sent, answered) after it was
// deleted. A removal needs only the identifier.
TEST_F(MainScreenFeed, AnUnreadableModificationKeepsTheLastVersionAndItsRemovalTakesItOut) {
  showAndSubscribe();
  push(
      {change(kAdded, "a", recordData(1, 1, 1, 10)), change(kAdded, "b", recordData(2, 2, 1, 20))});
  cloud::FieldMap textBib = recordData(3, 1, 1, 30);
  textBib["bib"] = "3";
  ::testing::internal::CaptureStderr();
  push({change(kModified, "a", textBib)});
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  // The unreadable modification leaves record a with its old frame, and stderr gets one line
  // saying so.
  EXPECT_EQ(state->sessionRecords[0].corvaneFrame, frameOf(1, 1, 1, 10));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_NE(printed.find("timing_sessions/u/x/a"), std::string::npos) << printed;
  EXPECT_NE(printed.find("last readable version"), std::string::npos) << printed;

  struct Removal {
    const char* name;
    const char* id;
    cloud::FieldMap lastSeen;
    std::vector<std::string> left;
  };
  // The removals run in order on the same list, so each expected remainder assumes the ones before
  // it.
  const Removal removals[] = {
      {"with the unreadable fields last seen", "a", textBib, {"b"}},
      {"without any field", "b", {}, {}},
      {"of an identifier that is not listed", "nobody", {}, {}},
  };
  for (const Removal& removal : removals) {
    push({change(kRemoved, removal.id, removal.lastSeen)});
    EXPECT_EQ(ids(), removal.left) << removal.name;
  }
  EXPECT_TRUE(tester.exists(ui::NodeKind::text, "Times in Session: 0"));
}

// A bad document inside a first snapshot is dropped. The rest is still sorted by time and keeps
// `toSend` set, like any first snapshot.
TEST_F(MainScreenFeed, AnUnreadableDocumentLeavesTheFirstSnapshotSortedAndAppended) {
  showAndSubscribe();
  cloud::FieldMap textBib = recordData(2, 2, 1, 20);
  textBib["bib"] = "12";
  ::testing::internal::CaptureStderr();
  push({change(kAdded, "c", recordData(3, 3, 1, 30)), change(kAdded, "bad", textBib),
        change(kAdded, "a", recordData(1, 1, 1, 10))});
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(state->sessionRecords[0].toSend);
  EXPECT_TRUE(state->sessionRecords[1].toSend);
  EXPECT_NE(printed.find("timing_sessions/u/x/bad"), std::string::npos) << printed;
}

// A sign-in that ended under the feed (user disabled, refresh refused) used to
// leave a list that silently stopped growing, and then a screen with nobody
// on it; now the screen says why, with the authentication's error as the
// plugin relays it, and the user line names nobody. Other failures of the
// stream are still not shown.
TEST_F(MainScreenFeed, AStreamThatEndsUnauthenticatedSaysWhyAndTakesTheUserOffTheScreen) {
  constexpr const char* kDisabled =
      "[authentication/user-disabled] This user account has been disabled.";
  struct Row {
    const char* code;
    bool signInEnded;
  };
  // Both codes run on one fixture. Each round restores the user, clears the sink and shows the
  // screen anew. Showing another widget at the end drops the screen, so the next round subscribes
  // again.
  for (const Row row : {Row{"permission-denied", false}, Row{"unauthenticated", true}}) {
    SCOPED_TRACE(row.code);
    signedInUser = plugins::AuthUser{"uid-1", "op@example.com"};
    sink_.reset();
    showAndSubscribe();
    push({change(kAdded, "a", recordData(1, 1, 1, 10))});
    ASSERT_TRUE(tester.exists(ui::NodeKind::text, "User :  op@example.com"));
    ::testing::internal::CaptureStderr();
    sink_->error({row.code, kDisabled, std::nullopt});
    // The error is an event on the same channel, so an answered ping after it means it was
    // handled.
    push({});  // waits until the error has been delivered
    const std::string printed = ::testing::internal::GetCapturedStderr();
    tester.pump();
    // Only "unauthenticated" ends the sign-in. It clears the user, empties the user line and shows
    // the error's message. "permission-denied" changes nothing visible but is still printed to
    // stderr.
    EXPECT_EQ(signedInUser.has_value(), !row.signInEnded);
    EXPECT_EQ(tester.exists(ui::NodeKind::text, "User :  op@example.com"), !row.signInEnded);
    EXPECT_EQ(tester.exists(ui::NodeKind::text, "User :  "), row.signInEnded);
    EXPECT_EQ(tester.message(),
              row.signInEnded ? std::optional<std::string>(kDisabled) : std::nullopt);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a"})) << "the list keeps its records";
    EXPECT_NE(printed.find(row.code), std::string::npos) << printed;
    tester.show(ui::Widget(ui::Text{.text = "elsewhere"}));
    tester.pump();
  }
}

// Replacing the screen must end the listen, which shows as the sink turning inactive.
TEST_F(MainScreenFeed, LeavingTheScreenCancelsTheSubscription) {
  showAndSubscribe();
  tester.show(ui::Widget(ui::Text{.text = "elsewhere"}));
  EXPECT_TRUE(tester.waitUntil([&] { return !sink_->active(); }));
}

}  // namespace
}  // namespace tessivar::app
