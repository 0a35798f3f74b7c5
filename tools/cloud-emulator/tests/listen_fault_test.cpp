// The Listen channel's fault switches, heartbeats, GET lifetimes, token
// expiry and the count of billed reads.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/listen_fixture.h"

namespace tessivar::emulator::testing {
namespace {

using ListenFaultTest = ListenTest;

TEST_F(ListenFaultTest, AForgottenSessionEndsItsGetAndIsUnknownAfterwards) {
  ListenChannel channel(emulator_.port(), user_.id_token);
  // An empty collection yields ADD, CURRENT and NO_CHANGE, hence 3 arrays.
  ASSERT_EQ(listen(channel).size(), 3u);
  // The reply counts the sessions the switch dropped: here the one session that listen opened.
  Reply reply = set_listen_faults({{"forgetSessions", true}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.json["sessions"], 1);
  // The open GET ends with no further arrays, so the reader sees a clean end rather than a break.
  EXPECT_TRUE(channel.arrays_until_end().empty());
  EXPECT_TRUE(channel.reader().ended());
  // Reopening with the same SID fails because the emulator no longer knows the session.
  channel.open();
  EXPECT_EQ(channel.open_status(), 400);
  EXPECT_NE(channel.reader().read_rest(5s).find("Unknown SID"), std::string::npos);
}

TEST_F(ListenFaultTest, StopAndInBandErrorsEndTheSession) {
  struct Case {
    const char* name;
    json settings;
    std::string kind;
    std::string status;
  };
  // An empty status marks a case with no error body to check.
  const Case cases[] = {
      {"stop", {{"stop", true}}, "stop", ""},
      {"a given error",
       {{"error", {{"code", 7}, {"message", "No."}, {"status", "PERMISSION_DENIED"}}}},
       "error",
       "PERMISSION_DENIED"},
      {"the default error", {{"error", true}}, "error", "UNAVAILABLE"},
  };
  // Each case needs a fresh channel, because each of these switches ends its session.
  for (const auto& c : cases) {
    ListenChannel channel(emulator_.port(), user_.id_token);
    ASSERT_EQ(listen(channel).size(), 3u) << c.name;
    ASSERT_EQ(set_listen_faults(c.settings).status, 200) << c.name;
    auto arrays = channel.arrays_until_end();
    // The switch brings exactly one array, of the case's kind, and then the GET ends.
    ASSERT_EQ(kinds_of(arrays), (Kinds{c.kind})) << c.name;
    // A given error keeps its own status, and the default one is UNAVAILABLE; the code is checked
    // only as a number because the default case names none.
    if (!c.status.empty()) {
      EXPECT_EQ(response_of(arrays[0])["error"]["status"], c.status) << c.name;
      EXPECT_TRUE(response_of(arrays[0])["error"]["code"].is_number()) << c.name;
    }
    EXPECT_TRUE(channel.reader().ended()) << c.name;
    channel.open();
    EXPECT_EQ(channel.open_status(), 400) << c.name;
  }
}

TEST_F(ListenFaultTest, ResetResendsTheStateAndAWrongFilterCountIsOneTooMany) {
  write("r1", "one");
  write("r2", "two");
  ListenChannel channel(emulator_.port(), user_.id_token);
  // Two documents: ADD, two documentChange, CURRENT and NO_CHANGE, hence 5.
  ASSERT_EQ(listen(channel).size(), 5u);

  ASSERT_EQ(set_listen_faults({{"reset", true}}).status, 200);
  // RESET stands where ADD stood and is followed by the whole state again, for the same target 2.
  auto reset = channel.arrays(5);
  EXPECT_EQ(kinds_of(reset),
            (Kinds{"RESET", "documentChange", "documentChange", "CURRENT", "NO_CHANGE"}));
  EXPECT_EQ(response_of(reset[0])["targetChange"]["targetIds"], json::array({2}));

  // Two documents are held, so a filter count of 3 is one too many.
  ASSERT_EQ(set_listen_faults({{"wrongFilterCount", true}}).status, 200);
  auto filtered = channel.arrays(2);
  ASSERT_EQ(kinds_of(filtered), (Kinds{"filter", "NO_CHANGE"}));
  EXPECT_EQ(response_of(filtered[0])["filter"]["targetId"], 2);
  EXPECT_EQ(response_of(filtered[0])["filter"]["count"], 3);
}

TEST_F(ListenFaultTest, AGetCutInsideAChunkLeavesItsArraysForTheNextGet) {
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(listen(channel).size(), 3u);
  // Kept so the test can show that the cut chunk's array was never acknowledged.
  const std::int64_t acknowledged = channel.aid();
  ASSERT_EQ(set_listen_faults({{"cutNextChunk", true}}).status, 200);
  // The arrays for this write go into the chunk that the switch cuts.
  write("r1", "Zürich 😀");
  // No whole array arrives, and the reader reports a break rather than an ordinary end.
  EXPECT_TRUE(channel.arrays(1).empty());
  EXPECT_TRUE(channel.reader().broken());
  // The aid stays put, so the next GET must resend from acknowledged + 1.
  EXPECT_EQ(channel.aid(), acknowledged);

  // Only the next chunk is cut.
  channel.open();
  // The array lost in the cut comes again under its original id, acknowledged + 1.
  auto resent = channel.arrays(2);
  ASSERT_EQ(kinds_of(resent), (Kinds{"documentChange", "NO_CHANGE"}));
  EXPECT_EQ(resent[0][0], acknowledged + 1);
  // The switch was spent on the cut chunk, so this write streams normally.
  write("r2", "two");
  EXPECT_EQ(kinds_of(channel.arrays(2)), (Kinds{"documentChange", "NO_CHANGE"}));
}

TEST_F(ListenFaultTest, ABufferedGetComesWholeWhenItEnds) {
  write("r1", "one");
  ListenChannel channel(emulator_.port(), user_.id_token);
  // The GET is not opened yet, so the buffer switch applies to the GET opened next.
  ASSERT_EQ(channel.handshake({add_target(collection_, 2)}).status, 200);
  ASSERT_EQ(set_listen_faults({{"bufferMs", 300}}).status, 200);
  channel.open();
  // Written while the GET is buffering, this change joins the same body.
  write("r2", "two");
  ASSERT_EQ(channel.open_status(), 200);
  // With no chunked encoding and a content-length, the body is sent at once, after the GET ends.
  EXPECT_TRUE(channel.reader().header("transfer-encoding").empty());
  EXPECT_FALSE(channel.reader().header("content-length").empty());
  // The initial state of r1 comes first, then the change to r2 that was written while buffering: 4
  // + 2 = 6 arrays.
  EXPECT_EQ(
      kinds_of(channel.arrays_until_end()),
      (Kinds{"ADD", "documentChange", "CURRENT", "NO_CHANGE", "documentChange", "NO_CHANGE"}));
  EXPECT_TRUE(channel.reader().ended());

  // Long-polling gets through: each GET ends with its first data.
  channel.open(true);
  write("r3", "three");
  EXPECT_EQ(kinds_of(channel.arrays_until_end()), (Kinds{"documentChange", "NO_CHANGE"}));

  // Cleared, GETs stream again.
  ASSERT_EQ(client_.del("/emulator/v1/faults", kAdminToken).status, 200);
  channel.open();
  ASSERT_EQ(channel.open_status(), 200);
  EXPECT_EQ(channel.reader().header("transfer-encoding"), "chunked");
}

TEST_F(ListenFaultTest, HeartbeatsBringNoopsAndFreshTokens) {
  // Set before the handshake, because the handshake's answer carries the interval.
  ASSERT_EQ(set_listen_faults({{"heartbeatMs", 100}}).status, 200);
  ListenChannel channel(emulator_.port(), user_.id_token);
  WholeAnswer answer = channel.handshake({add_target(collection_, 2)});
  // The handshake's closing number is the heartbeatMs value set above, where
  // HandshakeOpensASession expects 30000.
  EXPECT_NE(answer.body.find(",8,12,100]"), std::string::npos) << answer.body;
  channel.open();
  // The first three arrays are the initial state, so seven arrays leave four that come from
  // heartbeats.
  auto arrays = channel.arrays(7);
  ASSERT_EQ(arrays.size(), 7u);
  std::set<std::string> tokens;
  bool noop = false;
  // Starting at 3 skips the initial state's NO_CHANGE, so only tokens sent with heartbeats are
  // collected.
  for (std::size_t i = 3; i < arrays.size(); ++i) {
    noop = noop || kind_of(arrays[i]) == "noop";
    if (kind_of(arrays[i]) == "NO_CHANGE") {
      tokens.insert(token_of(arrays[i]));
    }
  }
  EXPECT_TRUE(noop);
  // At least two distinct tokens show that the heartbeat NO_CHANGEs carry new resume tokens.
  EXPECT_GE(tokens.size(), 2u);
}

TEST_F(ListenFaultTest, AStreamingGetEndsAfterItsLifetimeAndTheNextOneCarriesOn) {
  // The GET ends on its own after 200 ms even though the session stays alive.
  ASSERT_EQ(set_listen_faults({{"backchannelMs", 200}}).status, 200);
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel.handshake({add_target(collection_, 2)}).status, 200);
  channel.open();
  // arrays_until_end returns only because the GET ended by itself, not because the session did.
  EXPECT_EQ(kinds_of(channel.arrays_until_end()), (Kinds{"ADD", "CURRENT", "NO_CHANGE"}));
  EXPECT_TRUE(channel.reader().ended());
  // This write lands after the GET has ended, so the session holds it for the next GET.
  write("r1", "one");
  channel.open();
  EXPECT_EQ(kinds_of(channel.arrays(2)), (Kinds{"documentChange", "NO_CHANGE"}));
}

TEST_F(ListenFaultTest, NeverCurrentSendsTheStateAndTheWritesButNoConsistentPoint) {
  write("r1", "one");
  // Heartbeats are set too, so arrays keep coming while the target never becomes current.
  ASSERT_EQ(set_listen_faults({{"neverCurrent", true}, {"heartbeatMs", 100}}).status, 200);
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel.handshake({add_target(collection_, 2)}).status, 200);
  channel.open();
  write("r2", "two");
  // Heartbeats meanwhile bring noops only.
  std::set<std::string> kinds;
  // Six arrays are the ADD, r1's and r2's documentChange, and noops, with no CURRENT or NO_CHANGE
  // among them.
  for (const auto& array : channel.arrays(6))
    kinds.insert(kind_of(array));
  EXPECT_EQ(kinds, (std::set<std::string>{"ADD", "documentChange", "noop"}));
  // The reset makes the emulator send the state again now that the target may become current.
  ASSERT_EQ(set_listen_faults({{"neverCurrent", false}, {"reset", true}}).status, 200);
  Kinds after;
  // Heartbeats still run, so noops are skipped; the loop stops at five kinds or when a read comes
  // back empty.
  for (auto more = channel.arrays(1); !more.empty() && after.size() < 5; more = channel.arrays(1)) {
    if (kind_of(more[0]) != "noop")
      after.push_back(kind_of(more[0]));
  }
  EXPECT_EQ(after, (Kinds{"RESET", "documentChange", "documentChange", "CURRENT", "NO_CHANGE"}))
      << "switched off, the target becomes current again";
}

TEST_F(ListenFaultTest, RefusedHandshakesLeaveTheRestCallsWorking) {
  ASSERT_EQ(set_listen_faults({{"refuseHandshakes", true}}).status, 200);
  ListenChannel refused(emulator_.port(), user_.id_token);
  WholeAnswer answer = refused.handshake({add_target(collection_, 2)});
  EXPECT_EQ(answer.status, 401);
  EXPECT_NE(answer.body.find("UNAUTHENTICATED"), std::string::npos) << answer.body;
  // Only the Listen handshake is refused; a REST read still answers 200.
  EXPECT_EQ(client_.get(firestore_path(collection_) + "?pageSize=1", user_.id_token).status, 200);

  ASSERT_EQ(client_.del("/emulator/v1/faults", kAdminToken).status, 200);
  ListenChannel channel(emulator_.port(), user_.id_token);
  EXPECT_EQ(listen(channel).size(), 3u) << "cleared, handshakes open sessions again";
}

TEST_F(ListenFaultTest, SettingsAreCheckedAndNeedTheAdminToken) {
  // Each of these settings is refused with 400, whether for an unknown key, a wrong type or a
  // value out of range.
  const json bad[] = {
      {{"unknown", 1}},       {{"bufferMs", -1}},
      {{"heartbeatMs", 1}},   {{"stop", "yes"}},
      {{"error", 5}},         {{"trackingMs", "long"}},
      {{"neverCurrent", 1}},  {{"refuseHandshakes", "yes"}},
      {{"idleSessionMs", 5}},
  };
  for (const auto& settings : bad) {
    EXPECT_EQ(set_listen_faults(settings).status, 400) << settings.dump();
  }
  // A user's token may not set faults or read or clear the read count; an empty token is refused
  // too.
  EXPECT_EQ(
      client_.post("/emulator/v1/faults", {{"target", "listen"}, {"stop", true}}, user_.id_token)
          .status,
      401);
  EXPECT_EQ(client_.get("/emulator/v1/reads", user_.id_token).status, 401);
  EXPECT_EQ(client_.del("/emulator/v1/reads", "").status, 401);
}

TEST_F(ListenFaultTest, InjectedFirestoreFailuresReachTheChannelToo) {
  // failNext 1 fails only the next Firestore request with 503.
  ASSERT_EQ(client_.set_faults({{"target", "firestore"}, {"failNext", 1}, {"status", 503}}).status,
            200);
  ListenChannel channel(emulator_.port(), user_.id_token);
  // This handshake is that next request.
  WholeAnswer refused = channel.handshake({add_target(collection_, 2)});
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("UNAVAILABLE"), std::string::npos) << refused.body;
  // The same channel object handshakes again and succeeds, so the failure was spent.
  EXPECT_EQ(listen(channel).size(), 3u) << "only the next request failed";
}

TEST(ListenTokenExpiryTest, AnExpiredIdTokenEndsTheStream) {
  // With a token lifetime of 1, the user's token soon expires while the stream is open.
  EmulatorProcess emulator({"--token-lifetime", "1"});
  EmulatorClient client(emulator.port());
  User user = client.sign_up();
  ListenChannel channel(emulator.port(), user.id_token);
  ASSERT_EQ(
      channel.handshake({add_target("timing_sessions/" + user.uid + "/session_data_1", 2)}).status,
      200);
  channel.open();
  // No writes happen, so the only thing after the initial state is the error that the expiry
  // brings.
  auto arrays = channel.arrays_until_end(10s);
  ASSERT_EQ(kinds_of(arrays), (Kinds{"ADD", "CURRENT", "NO_CHANGE", "error"}));
  EXPECT_EQ(response_of(arrays.back())["error"]["status"], "UNAUTHENTICATED");
}

TEST(ListenTokenExpiryTest, AnExpiredIdTokenIsRefusedInEachPlace) {
  EmulatorProcess emulator({"--token-lifetime", "1"});
  EmulatorClient client(emulator.port());
  User user = client.sign_up();
  // The token runs out at the second after the one it was issued in.
  std::this_thread::sleep_until(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 1s);
  // Each place gets the same check, so all three handshakes must be refused.
  for (const TokenPlace place : {TokenPlace::header, TokenPlace::body, TokenPlace::url}) {
    ListenChannel channel(emulator.port(), user.id_token, place);
    WholeAnswer answer =
        channel.handshake({add_target("timing_sessions/" + user.uid + "/session_data_1", 2)});
    EXPECT_EQ(answer.status, 401) << static_cast<int>(place);
    EXPECT_NE(answer.body.find("UNAUTHENTICATED"), std::string::npos) << answer.body;
  }
}

// Returns the admin read count. It uses EXPECT because gtest's ASSERT works only in void
// functions, and the -1 fallback makes a missing field fail any later comparison instead of
// reading as 0.
std::int64_t reads(EmulatorClient& client) {
  Reply reply = client.get("/emulator/v1/reads", kAdminToken);
  EXPECT_EQ(reply.status, 200);
  return reply.json.value("reads", std::int64_t{-1});
}

TEST_F(ListenFaultTest, ReadsAreBilledAsFirestoreBillsListens) {
  write("r1", "one");
  write("r2", "two");
  write("r3", "three");
  // The admin's three writes bill no reads.
  EXPECT_EQ(reads(client_), 0);
  ListenChannel channel(emulator_.port(), user_.id_token);
  auto state = listen(channel);
  // One read per document of the initial state: r1, r2 and r3.
  EXPECT_EQ(reads(client_), 3) << "one per document of the initial state";
  write("r1", "changed");
  // These are r1's documentChange and its NO_CHANGE.
  channel.arrays(2);
  EXPECT_EQ(reads(client_), 4) << "one per document written";
  remove("r2");
  auto deleted = channel.arrays(2);
  EXPECT_EQ(reads(client_), 4) << "none for a deletion";
  // This token predates the reset and the change to r3 below, so it is used later to resume.
  const std::string token = token_of(deleted.back());
  ASSERT_EQ(set_listen_faults({{"reset", true}}).status, 200);
  // The RESET brings RESET, the two remaining documents, CURRENT and NO_CHANGE: 5 arrays and 2
  // reads, 4 + 2 = 6.
  channel.arrays(5);
  EXPECT_EQ(reads(client_), 6) << "a RESET's state in full";
  ASSERT_EQ(channel.terminate().status, 200);

  // A query over a collection with no documents, which still bills one read.
  ListenChannel empty(emulator_.port(), user_.id_token);
  EXPECT_EQ(empty.handshake({add_target("timing_sessions/" + user_.uid + "/none", 2)}).status, 200);
  empty.open();
  // ADD, CURRENT and NO_CHANGE, with no documents.
  empty.arrays(3);
  EXPECT_EQ(reads(client_), 7) << "at least one for a query";

  ListenChannel admin(emulator_.port(), kAdminToken);
  listen(admin);
  EXPECT_EQ(reads(client_), 7) << "the administrator's listens are not counted";

  // Only r3 changes after the token, so the resume below bills 7 + 1 = 8.
  write("r3", "changed");
  ListenChannel resumed(emulator_.port(), user_.id_token);
  listen(resumed, token);
  EXPECT_EQ(reads(client_), 8) << "a resume: only what changed";

  // With tracking at 0 ms, the token is too old to resume from, so both remaining documents, r1
  // and r3, are billed: 8 + 2 = 10.
  ASSERT_EQ(set_listen_faults({{"trackingMs", 0}}).status, 200);
  ListenChannel late(emulator_.port(), user_.id_token);
  listen(late, token);
  EXPECT_EQ(reads(client_), 10) << "a resume after tracking ended: like a new query";

  // Deleting the count resets it to 0.
  EXPECT_EQ(client_.del("/emulator/v1/reads", kAdminToken).status, 200);
  EXPECT_EQ(reads(client_), 0);
}

}  // namespace
}  // namespace tessivar::emulator::testing
