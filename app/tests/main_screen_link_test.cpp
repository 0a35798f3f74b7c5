// The timing link through the main screen: send policies, peers, resend
// requests, Stop and the manual send, with real loopback TCP peers.
#include <gtest/gtest.h>

#include "app/tests/main_screen_test_support.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {
namespace {

using plugins::ChangeSnapshot;
using plugins::DocumentChangeType;
using runtime::testing::TestPeer;
using testing::change;
using testing::frameOf;
using testing::recordData;
using ui::NodeKind;

class MainScreenLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals are reset before sessionNumber is set, so the value set next is the one the
    // screen reads.
    testing::resetGlobals();
    sessionNumber = 12;
    // Port 0 lets the system pick a free port. connectPeer therefore reads the real port from
    // serverSocket->port() and never assumes one.
    show(LinkEndpoint{"127.0.0.1", 0});
  }
  // Stopping the link here ends any server and peer a test left running. Without it, a later test
  // could inherit them, because they are globals.
  void TearDown() override { testing::stopLinkAndResetGlobals(tester, state); }

  void show(LinkEndpoint endpoint) {
    // ObservedMainScreen publishes its state through the pointer. The ASSERT below returns only
    // from this helper when that fails.
    tester.show(ui::Widget::make<testing::ObservedMainScreen>(std::move(endpoint), &state));
    ASSERT_TRUE(state);
  }

  // Appends records as a later snapshot would (the screen has no
  // subscription here, so every snapshot is a later one).
  void add(std::vector<plugins::DocumentChange> changes) {
    state->onSessionSnapshot(ChangeSnapshot{std::move(changes)});
    // The pump lets the rebuild and any writes the snapshot triggers run before the test asserts.
    tester.pump();
  }

  // Three framed records and one without a frame.
  void addFourRecords() {
    add({change(DocumentChangeType::added, "a", recordData(1, 10, 1, 100)),
         change(DocumentChangeType::added, "b", recordData(2, 11, 1, 200)),
         change(DocumentChangeType::added, "c", recordData(3, 12, 1, 300, 1)),
         change(DocumentChangeType::added, "d", recordData(4, 13, 2, 400))});
  }
  std::string fourRecordFrames() const {
    // Record "c" is the one left out. Its recordData has a fifth argument, and it is the record
    // without a frame, so a peer gets exactly the frames of a, b and d in list order.
    return frameOf(1, 10, 1, 100) + frameOf(2, 11, 1, 200) + frameOf(4, 13, 2, 400);
  }

  // "Start", a choice in the question, and the bind's outcome.
  void start(std::string_view choice) {
    tester.tapButton("Start");
    tester.tapButton(choice);
    // The outcome of waitUntil is not asserted, so a failed bind still returns here. Each test
    // checks serverSocket itself.
    tester.waitUntil([] { return serverSocket != nullptr; }, std::chrono::seconds(2));
  }
  void stop() {
    tester.tapButton("Stop");
    ASSERT_TRUE(tester.waitUntil([] { return serverSocket == nullptr; }));
  }

  std::unique_ptr<TestPeer> connectPeer() {
    // The peer dials the port the server actually bound. startReading makes received() collect
    // every byte the server writes.
    auto peer = std::make_unique<TestPeer>(tester.eventLoop(), serverSocket->port());
    peer->startReading();
    const std::uint16_t port = peer->localPort();
    // The wait matches on the peer's local port rather than on connectedClient being non-null. An
    // earlier peer may still be connectedClient when this one connects.
    EXPECT_TRUE(tester.waitUntil(
        [&] { return connectedClient && connectedClient->connection().remotePort() == port; }));
    return peer;
  }
  // Gives bytes in flight a chance to arrive.
  void settle() {
    // The predicate is never true, so this always waits the full 200 ms. It is used to show that
    // nothing more arrives.
    tester.waitUntil([] { return false; }, std::chrono::milliseconds(200));
  }

  // Returns true when no record has toSend set, and also when the list is empty.
  bool allUnmarked() const {
    for (const SessionRecord& record : state->sessionRecords) {
      if (record.toSend) {
        return false;
      }
    }
    return true;
  }

  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 600}};
  std::shared_ptr<MainScreenState> state;
};

TEST_F(MainScreenLink, TappingOutsideTheQuestionStartsNothing) {
  tester.tapButton("Start");
  ASSERT_EQ(tester.dialogs().size(), 1u);
  // Tapping the barrier closes the question without a choice. No flag is set and no bind starts.
  tester.tapBarrier();
  settle();
  EXPECT_TRUE(tester.dialogs().empty());
  EXPECT_EQ(serverSocket, nullptr);
  EXPECT_FALSE(state->sendFullSessionOnConnect);
  EXPECT_FALSE(state->sendOnlyNewTimesOnConnect);
  EXPECT_EQ(state->serverStatus, "Server : OFF");
}

TEST_F(MainScreenLink, FullSessionSendsEveryFramedRecordAndShowsThePeer) {
  addFourRecords();
  // The full-session policy makes the first peer get the frames of a, b and d at connect, while
  // Start stays disabled until Stop.
  start("The full session");
  ASSERT_NE(serverSocket, nullptr);
  EXPECT_TRUE(tester.exists(NodeKind::text, "Listen on 127.0.0.1 : 7000"));
  EXPECT_FALSE(tester.isEnabled(tester.find(NodeKind::button, "Start")));
  EXPECT_TRUE(tester.isEnabled(tester.find(NodeKind::button, "Stop")));

  auto peer = connectPeer();
  EXPECT_TRUE(tester.waitUntil([&] { return peer->received() == fourRecordFrames(); }))
      << peer->received();
  EXPECT_EQ(state->serverStatus,
            "127.0.0.1 : " + std::to_string(peer->localPort()) + " is connected");
  EXPECT_TRUE(allUnmarked());
  // sentToSocketCount only counts live and manual sends. The connect-time burst leaves it at 0.
  EXPECT_EQ(state->sentToSocketCount, 0) << "the connect-time send is not counted";
}

TEST_F(MainScreenLink, OnlyNewTimesStoppedBeforeAPeerClearsBothFlags) {
  addFourRecords();
  start("Only new times");
  EXPECT_TRUE(state->sendOnlyNewTimesOnConnect);
  // Stop clears the only-new flag before any peer used it. The records stay marked, so the next
  // "since last connection" peer gets all three frames.
  stop();
  EXPECT_FALSE(state->sendOnlyNewTimesOnConnect);
  EXPECT_EQ(state->serverStatus, "Server : OFF");

  start("Times since last connection");
  auto peer = connectPeer();
  EXPECT_TRUE(tester.waitUntil([&] { return peer->received() == fourRecordFrames(); }));
}

TEST_F(MainScreenLink, AFailedBindKeepsTheChosenFlagForTheNextStart) {
  std::shared_ptr<runtime::TcpServer> squatter;
  // The squatter holds a port, so the screen's own bind on that port fails. std::get assumes this
  // listen succeeded.
  runtime::listenTcp(tester.eventLoop(), "127.0.0.1", 0, [&](runtime::ListenResult result) {
    squatter = std::get<std::shared_ptr<runtime::TcpServer>>(result);
  });
  ASSERT_TRUE(tester.waitUntil([&] { return squatter != nullptr; }));
  // A second screen is shown on the squatter's port. state now points at that screen.
  show(LinkEndpoint{"127.0.0.1", squatter->port()});
  addFourRecords();

  start("Only new times");
  settle();
  EXPECT_EQ(serverSocket, nullptr);
  EXPECT_EQ(state->serverStatus, "Server : OFF");
  EXPECT_TRUE(tester.isEnabled(tester.find(NodeKind::button, "Start")));
  EXPECT_TRUE(state->sendOnlyNewTimesOnConnect);

  bool closed = false;
  // Closing the squatter frees the port before the second Start.
  squatter->close([&] { closed = true; });
  ASSERT_TRUE(tester.waitUntil([&] { return closed; }));
  start("Times since last connection");
  ASSERT_NE(serverSocket, nullptr);
  auto peer = connectPeer();
  settle();
  // The only-new flag kept from the failed start still applies at the next connect. The peer gets
  // nothing and every mark is cleared.
  EXPECT_EQ(peer->received(), "") << "the kept only-new flag applies";
  EXPECT_TRUE(allUnmarked());
}

TEST_F(MainScreenLink, BothFlagsGiveTheFullSessionFirstAndOnlyNewTimesNext) {
  addFourRecords();
  // Both flags set at once: the full session goes to the first peer, and the only-new flag
  // survives it.
  state->sendOnlyNewTimesOnConnect = true;  // kept from a failed start
  start("The full session");
  auto first = connectPeer();
  EXPECT_TRUE(tester.waitUntil([&] { return first->received() == fourRecordFrames(); }));
  EXPECT_TRUE(state->sendOnlyNewTimesOnConnect);
  // A record that arrives between the peers is marked for the next one ...
  add({change(DocumentChangeType::added, "e", recordData(5, 14, 1, 500))});
  auto second = connectPeer();
  settle();
  // ... but the second peer consumes the only-new flag.
  EXPECT_EQ(second->received(), "");
  EXPECT_FALSE(state->sendOnlyNewTimesOnConnect);
}

TEST_F(MainScreenLink, LiveRecordsGoToTheNewestPeerOnlyAndAreCounted) {
  start("Only new times");
  auto older = connectPeer();
  auto newer = connectPeer();
  EXPECT_EQ(state->serverStatus,
            "127.0.0.1 : " + std::to_string(newer->localPort()) + " is connected");
  add({change(DocumentChangeType::added, "a", recordData(7, 1, 1, 100)),
       change(DocumentChangeType::added, "b", recordData(8, 2, 1, 50, 3))});
  EXPECT_TRUE(tester.waitUntil([&] { return newer->received() == frameOf(7, 1, 1, 100); }));
  settle();
  EXPECT_EQ(older->received(), "");
  EXPECT_EQ(state->sentToSocketCount, 1) << "the record without a frame is not counted";
  EXPECT_FALSE(state->sessionRecords[0].toSend);
  EXPECT_FALSE(state->sessionRecords[1].toSend);
  EXPECT_TRUE(tester.exists(NodeKind::text, "Sent to Socket: 1"));
  EXPECT_TRUE(tester.exists(NodeKind::text, "Times in Session: 2"));

  // The older peer is still answered on its own requests.
  older->send("#RT    1  1\t\r\n");
  EXPECT_TRUE(tester.waitUntil([&] { return older->received() == frameOf(7, 1, 1, 100); }));
  settle();
  EXPECT_EQ(newer->received(), frameOf(7, 1, 1, 100)) << "the newer peer gets no reply";
}

// The older peer's end used to clear the connected peer and show "Listen on"
// while the newer one was still connected, which then got no live frames.
TEST_F(MainScreenLink, TheOlderPeerLeavingLeavesTheNewerOneConnected) {
  start("Only new times");
  auto older = connectPeer();
  auto newer = connectPeer();
  const std::string newerStatus =
      "127.0.0.1 : " + std::to_string(newer->localPort()) + " is connected";
  // A half-close from the older peer. The server then closes that socket, which sawEnd reports.
  older->shutdownSending();
  ASSERT_TRUE(tester.waitUntil([&] { return older->sawEnd(); })) << "its socket is closed";
  ASSERT_NE(connectedClient, nullptr);
  // The end of the older connection must not touch connectedClient, which still names the newer
  // peer.
  EXPECT_EQ(connectedClient->connection().remotePort(), newer->localPort());
  EXPECT_EQ(state->serverStatus, newerStatus);
  add({change(DocumentChangeType::added, "a", recordData(7, 1, 1, 100))});
  EXPECT_TRUE(tester.waitUntil([&] { return newer->received() == frameOf(7, 1, 1, 100); }));
  EXPECT_FALSE(state->sessionRecords[0].toSend);
  stop();
  EXPECT_TRUE(tester.waitUntil([&] { return newer->sawEnd(); })) << "Stop ends the current peer";
}

// Seen: peer A, Stop, Start, peer B, then A's late end cleared B.
TEST_F(MainScreenLink, ALateEndOfAStoppedPeerLeavesTheNextPeerAlone) {
  start("Only new times");
  auto first = connectPeer();
  stop();
  ASSERT_TRUE(tester.waitUntil([&] { return first->sawEnd(); }));
  start("Only new times");
  auto second = connectPeer();
  const std::string secondStatus =
      "127.0.0.1 : " + std::to_string(second->localPort()) + " is connected";
  // The end arrives after the second peer connected. It belongs to a connection Stop already
  // closed, so it must leave the current peer and the status alone.
  first->shutdownSending();  // the first peer's end arrives only now
  settle();
  ASSERT_NE(connectedClient, nullptr);
  EXPECT_EQ(connectedClient->connection().remotePort(), second->localPort());
  EXPECT_EQ(state->serverStatus, secondStatus);
  EXPECT_TRUE(tester.exists(NodeKind::text, secondStatus));
}

TEST_F(MainScreenLink, StopEndsThePeerFirstAndClearsEverything) {
  start("The full session");
  auto peer = connectPeer();
  stop();
  // Stop closes the peer's socket as well as the server.
  EXPECT_TRUE(tester.waitUntil([&] { return peer->sawEnd(); }));
  EXPECT_EQ(connectedClient, nullptr);
  EXPECT_EQ(state->serverStatus, "Server : OFF");
  EXPECT_FALSE(state->sendFullSessionOnConnect);
  EXPECT_FALSE(state->sendOnlyNewTimesOnConnect);

  // The stopped peer's own end arrives late and leaves the status alone.
  peer->shutdownSending();
  settle();
  EXPECT_EQ(state->serverStatus, "Server : OFF");
  EXPECT_TRUE(tester.exists(NodeKind::text, "Server : OFF"));
}

// The screen's removal stops the link as Stop does; the removed state rebuilds
// nothing.
TEST_F(MainScreenLink, LeavingTheScreenStopsTheServerAndEndsThePeer) {
  start("The full session");
  auto peer = connectPeer();
  // The copy keeps the old state alive after the screen is replaced, so its fields can still be
  // checked.
  const auto left = state;
  tester.show(ui::Text{.text = "elsewhere"});
  EXPECT_FALSE(left->mounted());
  ASSERT_TRUE(tester.waitUntil([] { return serverSocket == nullptr; }));
  EXPECT_TRUE(tester.waitUntil([&] { return peer->sawEnd(); }));
  EXPECT_EQ(connectedClient, nullptr);
  EXPECT_EQ(left->serverStatus, "Server : OFF");
  EXPECT_FALSE(left->sendFullSessionOnConnect);
  EXPECT_TRUE(tester.exists(NodeKind::text, "elsewhere"));
}

TEST_F(MainScreenLink, ABindThatCompletesAfterTheScreenWasLeftLeavesNoServer) {
  // The replacement is made at the next frame, before the bind's outcome.
  state->view().replaceScreen(ui::Text{.text = "elsewhere"});
  state->socketStartListen();
  tester.pump();
  ASSERT_FALSE(state->mounted());
  // The bind completes after the unmount. The server it yields must be closed and not stored.
  settle();
  EXPECT_EQ(serverSocket, nullptr);
  EXPECT_EQ(state->serverStatus, "Server : OFF");
}

TEST_F(MainScreenLink, ResendRequestsAnswerTheFirstMatchingFramedRecord) {
  add({change(DocumentChangeType::added, "a", recordData(1, 12, 1, 100)),
       change(DocumentChangeType::added, "b", recordData(2, 12, 1, 200)),
       change(DocumentChangeType::added, "c", recordData(3, 5, 2, 300, 1))});
  start("Only new times");
  auto peer = connectPeer();
  // At 13 bytes, with no tab, the request is ignored.
  peer->send("#RT   12  1\r\n");  // 13 bytes: ignored
  settle();
  EXPECT_EQ(peer->received(), "");
  // Both 0012 and 0x0C are read as 12. Each is answered with record a's frame, the first record
  // with number 12 and channel 1. Record b, which matches too, is never sent.
  for (const char* request : {"#RT 0012 01\t\r\n", "#RT 0x0C 01\t\r\n"}) {
    peer->send(request);
    settle();
  }
  EXPECT_EQ(peer->received(), frameOf(1, 12, 1, 100) + frameOf(1, 12, 1, 100));
  peer->send("#RT 0005 02\t\r\n");  // a match without a frame: no answer
  peer->send("#RT 0099 01\t\r\n");  // no match
  settle();
  EXPECT_EQ(peer->received(), frameOf(1, 12, 1, 100) + frameOf(1, 12, 1, 100));
  // Resend replies are not counted.
  EXPECT_EQ(state->sentToSocketCount, 0);
}

TEST_F(MainScreenLink, AManualSendWritesEveryMarkedRecordAndCountsOnce) {
  add({change(DocumentChangeType::added, "a", recordData(1, 1, 1, 100)),
       change(DocumentChangeType::added, "b", recordData(2, 2, 1, 200)),
       change(DocumentChangeType::added, "c", recordData(3, 3, 1, 300)),
       change(DocumentChangeType::added, "d", recordData(4, 4, 1, 400, 1))});
  start("Only new times");
  auto peer = connectPeer();
  // Record 0 selected while its mark is clear; records 1 and 2 marked again.
  state->sessionRecords[1].toSend = true;
  state->sessionRecords[2].toSend = true;
  // Index 0 is sent although its mark is clear, and the marked records 1 and 2 go with it. The
  // frames come out in list order and the call counts once.
  state->onSendSelectedTimes({0, 9});  // 9 lies past the end: skipped
  EXPECT_TRUE(tester.waitUntil([&] {
    return peer->received() ==
           frameOf(1, 1, 1, 100) + frameOf(2, 2, 1, 200) + frameOf(3, 3, 1, 300);
  })) << peer->received();
  EXPECT_EQ(state->sentToSocketCount, 1);

  // The call is still counted although record 3 has no frame and nothing is written. Its mark is
  // cleared.
  state->onSendSelectedTimes({3});  // only a record without a frame
  settle();
  EXPECT_EQ(state->sentToSocketCount, 2) << "counted even when nothing is written";
  EXPECT_FALSE(state->sessionRecords[3].toSend);
}

TEST_F(MainScreenLink, TimesSelectedWithoutAPeerWaitForTheNextOne) {
  add({change(DocumentChangeType::added, "a", recordData(1, 1, 1, 100))});
  state->sessionRecords[0].toSend = false;
  // Without a peer, selecting a time only marks it and counts nothing. The next "since last
  // connection" peer receives it at connect.
  state->onSendSelectedTimes({0});
  EXPECT_EQ(state->sentToSocketCount, 0);
  EXPECT_TRUE(state->sessionRecords[0].toSend);
  start("Times since last connection");
  auto peer = connectPeer();
  EXPECT_TRUE(tester.waitUntil([&] { return peer->received() == frameOf(1, 1, 1, 100); }));
}

}  // namespace
}  // namespace tessivar::app
