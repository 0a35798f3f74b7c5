// The road of the records, cloud to peer, through faults: the main screen
// over the real cloud plugins and an emulator this test stops and restarts,
// with real loopback peers. What must hold: no record is lost or doubled in
// the list or at the peer, and a stuck peer stops nobody else. The faults of
// the cloud and the reconnecting peers are met by both ways of listening:
// the Listen stream (the program's default) and polling (its fallback).
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <set>

#include "app/tests/cloud_session_support.h"

namespace tessivar::app {
namespace {

using cloud::ListenTransport;
using runtime::testing::TestPeer;
using testing::CloudSession;
using testing::CountingTransport;
using testing::framesIn;
using testing::recordFields;
using testing::recordFrame;
using testing::recordId;
using namespace std::chrono_literals;

constexpr const char* kSinceLastConnection = "Times since last connection";
constexpr const char* kFullSession = "The full session";
constexpr const char* kOnlyNewTimes = "Only new times";

// Compares what a peer received with the records it should have had, once
// each; prints the counts.
void expectEachFrameOnce(const TestPeer& peer, const std::vector<std::int64_t>& records) {
  std::map<std::string, int> frames = framesIn(peer.received());
  std::int64_t lost = 0;
  std::int64_t duplicated = 0;
  for (const std::int64_t i : records) {
    const auto found = frames.find(recordFrame(i));
    if (found == frames.end()) {
      ++lost;
      ADD_FAILURE() << recordId(i) << " never reached the peer";
      continue;
    }
    duplicated += found->second - 1;
    frames.erase(found);
  }
  for (const auto& [frame, times] : frames) {
    duplicated += times;  // a frame the peer should not have had at all
    ADD_FAILURE() << "unexpected frame " << frame;
  }
  std::cout << "lost frames: " << lost << ", duplicated frames: " << duplicated << "\n";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicated, 0);
}

// Every record written is in the list, once.
void expectListHoldsEachOnce(const MainScreenState& state, std::int64_t written) {
  std::map<std::string, int> ids;
  for (const SessionRecord& record : state.sessionRecords) {
    ++ids[record.timeRecord.id];
  }
  EXPECT_EQ(state.sessionRecords.size(), static_cast<std::size_t>(written));
  for (std::int64_t i = 0; i < written; ++i) {
    EXPECT_EQ(ids[recordId(i)], 1) << recordId(i);
  }
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> records;
  for (std::int64_t i = from; i < to; ++i) {
    records.push_back(i);
  }
  return records;
}

// The listener listened the way it was set up to: the default streams and
// does not fall back to polling.
void expectListenedBy(ListenTransport transport, const CountingTransport& counting) {
  std::cout << "listened by " << counting.channelsOpened << " channels ("
            << counting.channelsResumed << " resumed), " << counting.looks << " looks\n";
  if (transport == ListenTransport::Polling) {
    EXPECT_GT(counting.looks, 0);
    EXPECT_EQ(counting.channelsOpened, 0);
  } else {
    EXPECT_GT(counting.channelsOpened, 0);
    EXPECT_EQ(counting.looks, 0) << "the listener fell back to polling";
  }
}

std::string transportName(const ::testing::TestParamInfo<ListenTransport>& info) {
  return info.param == ListenTransport::Polling ? "Polling" : "Stream";
}

const auto kBothTransports = ::testing::Values(ListenTransport::Auto, ListenTransport::Polling);

// --- the cloud goes away and comes back -------------------------------------

class EmulatorOutage : public ::testing::TestWithParam<ListenTransport> {};
INSTANTIATE_TEST_SUITE_P(Listening, EmulatorOutage, kBothTransports, transportName);

TEST_P(EmulatorOutage, AStopOfHalfAMinuteAndABurstOf503LoseAndDoubleNothing) {
  CloudSession cloud({.transport = GetParam()});
  ASSERT_NO_FATAL_FAILURE(cloud.showListedSession(5));
  ASSERT_NO_FATAL_FAILURE(cloud.startServer(kSinceLastConnection));
  auto peer = cloud.connectPeer();

  // A device writes a record every quarter second; while the cloud is
  // away its writes fail and it tries the same record again.
  std::int64_t written = 5;
  auto keepWriting = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      if (cloud.emulatorRuns() && cloud.writeRecord(written)) {
        ++written;
      }
      cloud.runFor(250ms);
    }
  };
  // Until the program listens again, what the device writes is not seen:
  // the attempts that failed wait longer each time (the listener's backoff).
  auto keepWritingUntilAllArrived = [&](std::chrono::seconds patience) {
    const auto start = std::chrono::steady_clock::now();
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() - start < patience) {
      keepWriting(1s);
      arrived = cloud.listHas(written - 1);
    }
    const bool delivered = cloud.tester.waitUntil(
        [&] { return framesIn(peer->received()).size() >= static_cast<std::size_t>(written); });
    std::cout << "  seen again after "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  start)
                     .count()
              << " s\n";
    return arrived && delivered;
  };
  keepWriting(2s);
  cloud.stopEmulator();
  keepWriting(30s);
  const std::int64_t beforeRestart = written;
  cloud.restartEmulator();
  std::cout << "the cloud is back after 30 s away\n";
  const bool recovered = keepWritingUntilAllArrived(150s);
  // A stream holds its GET open and would never ask into the burst: the
  // emulator forgets its sessions, so the stream's next requests meet it.
  constexpr int kBurst = 5;
  cloud.admin->failNextFirestoreRequests(kBurst, 503);
  const int sessionsForgotten = cloud.admin->listenFaults({{"forgetSessions", true}});
  std::cout << "the next " << kBurst << " requests get 503 (" << sessionsForgotten
            << " listen sessions forgotten)\n";
  const bool survivedBurst = recovered && keepWritingUntilAllArrived(90s);
  cloud.runFor(500ms);  // time for a doubled frame to show

  std::cout << written << " records written (" << beforeRestart << " before the restart), "
            << cloud.state->sessionRecords.size()
            << " in the list; requests: " << cloud.counting.unreachable << " found no cloud";
  for (const auto& [status, count] : cloud.counting.failed) {
    std::cout << ", " << count << " got " << status;
  }
  std::cout << "\n";
  ASSERT_TRUE(recovered) << "the records written after the restart did not come";
  ASSERT_TRUE(survivedBurst) << "the records written during the burst did not come";
  EXPECT_GT(cloud.counting.unreachable, 0) << "the outage was not met";
  EXPECT_EQ(cloud.counting.failed[503], kBurst) << "the burst of 503 was not met whole";
  expectListenedBy(GetParam(), cloud.counting);
  if (GetParam() != ListenTransport::Polling) {
    EXPECT_GE(sessionsForgotten, 1) << "the burst met no live stream";
    EXPECT_GE(cloud.counting.channelsResumed, 2) << "after the outage and after the burst";
  }
  EXPECT_EQ(cloud.documentIds().size(), static_cast<std::size_t>(written));
  expectListHoldsEachOnce(*cloud.state, written);
  expectEachFrameOnce(*peer, range(0, written));
  EXPECT_EQ(cloud.state->sentToSocketCount, written - 5) << "the first snapshot's records are "
                                                            "sent at connect, not counted";
}

// --- a peer that stops reading ----------------------------------------------

TEST(StalledPeer, FillsOnlyItsOwnQueueAndIsEndedAtTheCapWhileTheFeedAndTheNextPeerAreServed) {
  CloudSession cloud;
  constexpr std::int64_t kRecords = 200;
  ASSERT_NO_FATAL_FAILURE(cloud.showListedSession(kRecords));
  ASSERT_NO_FATAL_FAILURE(cloud.startServer(kOnlyNewTimes));
  auto stalled = cloud.connectPeer(/*reading=*/false, /*receiveBuffer=*/4096);
  const auto stalledClient = connectedClient;

  // The operator sends the whole session again and again to a peer that
  // reads nothing.
  std::vector<std::int64_t> all;
  for (std::int64_t i = 0; i < kRecords; ++i) {
    all.push_back(i);
  }
  std::int64_t nextRecord = kRecords;
  bool feedCheckedDuringStall = false;
  std::size_t mostQueued = 0;
  for (int sends = 0; connectedClient == stalledClient && sends < 5000; ++sends) {
    cloud.state->onSendSelectedTimes(all);
    cloud.tester.pump();
    mostQueued = std::max(mostQueued, stalledClient->connection().queuedBytes());
    if (!feedCheckedDuringStall && mostQueued > runtime::kMaxQueuedBytes / 2) {
      // Half the cap is waiting for the stuck peer: the feed still works.
      ASSERT_TRUE(cloud.writeRecord(nextRecord));
      EXPECT_TRUE(cloud.tester.waitUntil([&] { return cloud.listHas(nextRecord); }))
          << "the feed stalled behind a peer that does not read";
      ++nextRecord;
      feedCheckedDuringStall = true;
    }
  }
  EXPECT_TRUE(feedCheckedDuringStall);
  ASSERT_EQ(connectedClient, nullptr) << "the stuck peer was never ended";
  EXPECT_LE(mostQueued, runtime::kMaxQueuedBytes);
  std::cout << "the stuck peer was ended with " << mostQueued << " bytes queued (cap "
            << runtime::kMaxQueuedBytes << ")\n";
  EXPECT_NE(serverSocket, nullptr) << "only the peer ends, the server listens on";
  EXPECT_EQ(cloud.state->serverStatus, kListeningStatus);

  // The next peer is served: live records reach it.
  auto next = cloud.connectPeer();
  ASSERT_TRUE(cloud.writeRecord(nextRecord));
  ASSERT_TRUE(cloud.tester.waitUntil([&] { return next->received() == recordFrame(nextRecord); }))
      << next->received();
  ++nextRecord;
  expectListHoldsEachOnce(*cloud.state, nextRecord);
}

// --- the peer drops and connects again --------------------------------------

class PeerReconnect : public ::testing::TestWithParam<ListenTransport> {};
INSTANTIATE_TEST_SUITE_P(Listening, PeerReconnect, kBothTransports, transportName);

TEST_P(PeerReconnect, TheSendPolicyDecidesWhatTheNewPeerGetsAtConnect) {
  struct Case {
    const char* policy;
    bool restartServer;  // Stop and Start with the same policy between the peers
    std::vector<std::int64_t> firstPeerAtConnect;
    std::vector<std::int64_t> secondPeerAtConnect;
  };
  // Records 0 and 1 are in the first snapshot, 2 arrives while the first
  // peer is connected, 3 and 4 while nobody is. A flag is spent by the
  // first peer after Start, so a peer that merely reconnects gets what
  // arrived while nobody was connected.
  const Case cases[] = {
      {kSinceLastConnection, false, {0, 1}, {3, 4}},
      {kFullSession, false, {0, 1}, {3, 4}},
      {kOnlyNewTimes, false, {}, {3, 4}},
      {kSinceLastConnection, true, {0, 1}, {3, 4}},
      {kFullSession, true, {0, 1}, {0, 1, 2, 3, 4}},
      {kOnlyNewTimes, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + (c.restartServer ? ", server restarted" : ""));
    CloudSession cloud({.transport = GetParam()});
    ASSERT_NO_FATAL_FAILURE(cloud.showListedSession(2));
    ASSERT_NO_FATAL_FAILURE(cloud.startServer(c.policy));

    auto first = cloud.connectPeer();
    ASSERT_NO_FATAL_FAILURE(cloud.writeRecords(2, 3));
    std::vector<std::int64_t> firstGets = c.firstPeerAtConnect;
    firstGets.push_back(2);
    ASSERT_TRUE(cloud.tester.waitUntil([&] {
      return framesIn(first->received()).size() == firstGets.size();
    })) << first->received();

    first.reset();  // the peer closes its side
    ASSERT_TRUE(cloud.tester.waitUntil([] { return connectedClient == nullptr; }));
    ASSERT_NO_FATAL_FAILURE(cloud.writeRecords(3, 5));
    ASSERT_TRUE(cloud.tester.waitUntil([&] { return cloud.listHas(4); }));
    if (c.restartServer) {
      ASSERT_NO_FATAL_FAILURE(cloud.stopServer());
      ASSERT_NO_FATAL_FAILURE(cloud.startServer(c.policy));
    }

    auto second = cloud.connectPeer();
    cloud.runFor(300ms);
    std::string atConnect;
    for (const std::int64_t i : c.secondPeerAtConnect) {
      atConnect += recordFrame(i);
    }
    EXPECT_EQ(second->received(), atConnect);
    ASSERT_NO_FATAL_FAILURE(cloud.writeRecords(5, 6));
    ASSERT_TRUE(cloud.tester.waitUntil([&] { return cloud.listHas(5); }));
    ASSERT_TRUE(cloud.tester.waitUntil([&] {
      return second->received() == atConnect + recordFrame(5);
    })) << second->received();
    expectListenedBy(GetParam(), cloud.counting);
  }
}

// --- the sign-in ends under the screen ---------------------------------------

// "#RT " for record i: its sequence number in bytes 5-8, its channel in 10-11.
std::string resendRequestFor(std::int64_t i) {
  char request[32];
  std::snprintf(request, sizeof request, "#RT %4lld %2lld\t\r\n", static_cast<long long>(i),
                static_cast<long long>(1 + i / 10'000));
  return request;
}

// The emulator's ID tokens live 3 s, so the feed renews its token every few
// seconds; once the account is disabled or its refresh tokens are revoked,
// the renewal is refused for good and the plugin ends the stream.
TEST(SignInEnds, TheScreenSaysWhyKeepsTheLinkAndIsLeftForTheSignInScreen) {
  struct Case {
    const char* name;
    void (plugins::testing::EmulatorAdmin::*end)(const std::string& uid);
    const char* message;
    const char* leaveBy;
  };
  const Case cases[] = {
      {"user disabled", &plugins::testing::EmulatorAdmin::disableUser,
       "[authentication/user-disabled] This user account has been disabled.", "Change"},
      {"refresh token revoked", &plugins::testing::EmulatorAdmin::revokeRefreshTokens,
       "[authentication/user-token-expired] The sign-in has expired. Sign in again.", "Sign Out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudSession cloud({.emulatorArguments = {"--token-lifetime", "3"}});
    ASSERT_NO_FATAL_FAILURE(cloud.showListedSession(3));
    ASSERT_NO_FATAL_FAILURE(cloud.startServer(kOnlyNewTimes));
    auto peer = cloud.connectPeer();
    const auto client = connectedClient;

    (*cloud.admin.*c.end)(signedInUser->uid);
    ASSERT_TRUE(cloud.tester.waitUntil([&] { return cloud.tester.message().has_value(); }, 30s));
    std::cout << "the operator reads: " << *cloud.tester.message() << "\n";
    EXPECT_EQ(cloud.tester.message(), c.message);
    EXPECT_FALSE(signedInUser);
    EXPECT_TRUE(cloud.tester.exists(ui::NodeKind::text, "User :  "));

    // The link is as it was: the times listed are answered and resent.
    EXPECT_EQ(connectedClient, client);
    EXPECT_EQ(cloud.state->sessionRecords.size(), 3u);
    peer->send(resendRequestFor(1));
    ASSERT_TRUE(cloud.tester.waitUntil([&] { return peer->received() == recordFrame(1); }))
        << peer->received();
    cloud.state->onSendSelectedTimes({2});
    ASSERT_TRUE(cloud.tester.waitUntil([&] {
      return peer->received() == recordFrame(1) + recordFrame(2);
    })) << peer->received();

    ASSERT_NO_FATAL_FAILURE(cloud.stopServer());
    cloud.tester.tapButton(c.leaveBy);
    EXPECT_TRUE(cloud.tester.exists(ui::NodeKind::button, "Sign In"));
    EXPECT_FALSE(cloud.tester.exists(ui::NodeKind::text, "Select a Timing session"));
  }
}

// --- a record that becomes unreadable, then goes ------------------------------

class UnreadableRecord : public ::testing::TestWithParam<ListenTransport> {};
INSTANTIATE_TEST_SUITE_P(Listening, UnreadableRecord, kBothTransports, transportName);

TEST_P(UnreadableRecord, KeepsItsLastReadableVersionUntilItsRemovalTakesItOut) {
  CloudSession cloud({.transport = GetParam()});
  ASSERT_NO_FATAL_FAILURE(cloud.showListedSession(3));
  const std::string unreadablePath = cloud.sessionPath() + "/" + recordId(1);

  // Record 1's bib turns into text; record 3, written after it, shows that
  // the change has been handled.
  cloud::FieldMap textBib = recordFields(1);
  textBib["bib"] = std::string("101");
  ::testing::internal::CaptureStderr();
  cloud.admin->putDocument(unreadablePath, textBib);
  ASSERT_NO_FATAL_FAILURE(cloud.writeRecords(3, 4));
  const bool recordThreeCame = cloud.tester.waitUntil([&] { return cloud.listHas(3); });
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recordThreeCame);
  ASSERT_EQ(cloud.state->sessionRecords.size(), 4u);
  EXPECT_EQ(cloud.state->sessionRecords[1].corvaneFrame, recordFrame(1)) << "the last readable";
  EXPECT_NE(printed.find(unreadablePath), std::string::npos) << printed;
  EXPECT_NE(printed.find("last readable version"), std::string::npos) << printed;

  // Its removal carries those fields too, and takes it out all the same.
  cloud.admin->deleteDocument(unreadablePath);
  ASSERT_TRUE(cloud.tester.waitUntil([&] { return !cloud.listHas(1); }));
  EXPECT_TRUE(cloud.tester.exists(ui::NodeKind::text, "Times in Session: 3"));
  ASSERT_NO_FATAL_FAILURE(cloud.startServer(kFullSession));
  auto peer = cloud.connectPeer();
  const std::string session = recordFrame(0) + recordFrame(2) + recordFrame(3);
  ASSERT_TRUE(cloud.tester.waitUntil([&] { return peer->received() == session; }))
      << peer->received();
  // Apart, so the two requests come in chunks of their own: only the second
  // is answered.
  peer->send(resendRequestFor(1));
  cloud.runFor(300ms);
  peer->send(resendRequestFor(2));
  ASSERT_TRUE(cloud.tester.waitUntil([&] { return peer->received() == session + recordFrame(2); }))
      << peer->received();
}

// --- short-lived ID tokens over a long session ------------------------------

// Own ctest entry (ten minutes), on the default transport: the emulator's ID
// tokens live 60 s, and each renewed token opens a new channel that resumes
// where the last one ended.
TEST(TokenLifetime, TenMinutesOfOneMinuteTokensMissNoRecordAndNeverStall) {
  CloudSession cloud({.emulatorArguments = {"--token-lifetime", "60"}});
  ASSERT_NO_FATAL_FAILURE(cloud.signIn());
  ASSERT_NO_FATAL_FAILURE(cloud.showMainScreen());
  ASSERT_TRUE(cloud.tester.waitUntil([&] { return cloud.state->showsSession(); }));
  ASSERT_NO_FATAL_FAILURE(cloud.startServer(kSinceLastConnection));
  auto peer = cloud.connectPeer();

  const auto end = std::chrono::steady_clock::now() + 10min;
  std::int64_t written = 0;
  std::chrono::milliseconds slowest{0};
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(cloud.writeRecord(written)) << recordId(written);
    const auto writtenAt = std::chrono::steady_clock::now();
    const std::int64_t i = written++;
    // A stall would show as a record that does not come.
    ASSERT_TRUE(cloud.tester.waitUntil(
        [&] { return cloud.listHas(i) && peer->received().ends_with(recordFrame(i)); }, 30s))
        << recordId(i) << " did not arrive; " << cloud.counting.refreshes << " refreshes so far";
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - writtenAt));
    cloud.runFor(3s);
  }
  std::cout << written << " records in ten minutes, " << cloud.counting.refreshes
            << " token refreshes, " << cloud.counting.failed[401]
            << " answers 401, slowest arrival " << slowest.count() << " ms\n";
  EXPECT_GE(cloud.counting.refreshes, 10) << "a token of 60 s is refreshed before it ends";
  EXPECT_EQ(cloud.counting.failed[401], 0) << "no request went out with an expired token";
  EXPECT_EQ(cloud.counting.unreachable, 0);
  EXPECT_TRUE(signedInUser) << "the feed's error ended the sign-in";
  expectListenedBy(ListenTransport::Auto, cloud.counting);
  EXPECT_GE(cloud.counting.channelsResumed, 10) << "each renewed token resumes on a new channel";
  expectListHoldsEachOnce(*cloud.state, written);
  expectEachFrameOnce(*peer, range(0, written));
}

}  // namespace
}  // namespace tessivar::app
