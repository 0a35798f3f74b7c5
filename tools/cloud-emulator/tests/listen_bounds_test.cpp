// What one client may hold of the Listen channel: sessions, targets, bytes
// it has not acknowledged, and how long a session lives that is not used or
// whose client never acknowledges. A request's session and credentials are
// checked before its body is read.
#include <thread>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/listen_fixture.h"

namespace tessivar::emulator::testing {
namespace {

using ListenBoundsTest = ListenTest;

TEST_F(ListenBoundsTest, Past256SessionsAHandshakeIsRefusedUntilOneEnds) {
  std::vector<std::unique_ptr<ListenChannel>> open;
  for (int i = 0; i < 256; ++i) {
    open.push_back(std::make_unique<ListenChannel>(emulator_.port(), user_.id_token));
    ASSERT_EQ(open.back()->handshake({}).status, 200) << "session " << i;
  }
  ListenChannel refused(emulator_.port(), user_.id_token);
  WholeAnswer answer = refused.handshake({add_target(collection_, 2)});
  EXPECT_EQ(answer.status, 429);
  EXPECT_NE(answer.body.find("RESOURCE_EXHAUSTED"), std::string::npos) << answer.body;

  ASSERT_EQ(open.front()->terminate().status, 200);
  ListenChannel next(emulator_.port(), user_.id_token);
  EXPECT_EQ(kinds_of(listen(next)), (Kinds{"ADD", "CURRENT", "NO_CHANGE"}));
}

TEST_F(ListenBoundsTest, AStreamHoldsAtMost100Targets) {
  std::vector<json> requests;
  for (int id = 1; id <= 101; ++id) {
    requests.push_back(add_target(collection_, id));
  }
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel.handshake(requests).status, 200);
  channel.open();
  auto arrays = channel.arrays(301);
  ASSERT_EQ(arrays.size(), 301u);
  const Kinds served = {"ADD", "CURRENT", "NO_CHANGE"};
  for (std::size_t i = 0; i < 300; i += 3) {
    ASSERT_EQ(kinds_of({arrays.begin() + i, arrays.begin() + i + 3}), served) << i;
  }
  ASSERT_EQ(kind_of(arrays.back()), "REMOVE");
  const json& change = response_of(arrays.back())["targetChange"];
  EXPECT_EQ(change["targetIds"], json::array({101}));
  EXPECT_EQ(change["cause"]["code"], 8) << "RESOURCE_EXHAUSTED";
  // The stream carries on with the targets it has.
  write("r1", "one");
  auto changes = channel.arrays(101);
  ASSERT_EQ(changes.size(), 101u);
  EXPECT_EQ(kind_of(changes.back()), "NO_CHANGE");
}

TEST_F(ListenBoundsTest, PastSixteenMebibytesUnacknowledgedTheStreamEndsAndAResumeGetsTheRest) {
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(kind_of(listen(channel).back()), "NO_CHANGE");
  // Seventeen documents of about 1 MB: the last takes the session past
  // 16 MiB, as no request of its client acknowledges any.
  const int kWrites = 17;
  for (int i = 0; i < kWrites; ++i) {
    write("big" + std::to_string(100 + i), std::string(1000 * 1000, 'x'));
  }
  auto arrays = channel.arrays_until_end(30s);
  ASSERT_FALSE(arrays.empty());
  EXPECT_TRUE(channel.reader().ended()) << "the GET ends with the session";
  ASSERT_EQ(kind_of(arrays.back()), "error");
  EXPECT_EQ(response_of(arrays.back())["error"]["status"], "RESOURCE_EXHAUSTED");
  EXPECT_EQ(response_of(arrays.back())["error"]["code"], 8);
  int delivered = 0;
  std::string token;
  for (const auto& array : arrays) {
    if (kind_of(array) == "documentChange") {
      ++delivered;
    } else if (kind_of(array) == "NO_CHANGE") {
      token = token_of(array);
    }
  }
  EXPECT_LT(delivered, kWrites);
  channel.open();
  EXPECT_EQ(channel.open_status(), 400) << "the session is over";

  ListenChannel resumed(emulator_.port(), user_.id_token);
  auto rest = listen(resumed, token);
  EXPECT_EQ(rest.size(), 3u + kWrites - delivered) << "ADD, what was missed, CURRENT, NO_CHANGE";
  EXPECT_EQ(response_of(rest[1])["documentChange"]["document"]["name"],
            name_of("big" + std::to_string(100 + delivered)));
}

// Each session at its own limit, 256 of them would hold 4 GiB: together
// they hold at most 128 MiB. Eight sessions of a 16 MB collection fit; the
// ninth lets go and ends, and once one of the eight ends a new one is served.
TEST_F(ListenBoundsTest, PastOneHundredTwentyEightMebibytesInAllTheNextSessionEnds) {
  for (int i = 0; i < 16; ++i) {
    write("big" + std::to_string(100 + i), std::string(1000 * 1000, 'x'));
  }
  std::vector<std::unique_ptr<ListenChannel>> full;
  for (int i = 0; i < 8; ++i) {
    full.push_back(std::make_unique<ListenChannel>(emulator_.port(), user_.id_token));
    ASSERT_EQ(full.back()->handshake({add_target(collection_, 2)}).status, 200);
  }
  ListenChannel ninth(emulator_.port(), user_.id_token);
  ASSERT_EQ(ninth.handshake({add_target(collection_, 2)}).status, 200);
  ninth.open();
  auto arrays = ninth.arrays_until_end(30s);
  ASSERT_FALSE(arrays.empty());
  ASSERT_EQ(kind_of(arrays.back()), "error");
  EXPECT_EQ(response_of(arrays.back())["error"]["status"], "RESOURCE_EXHAUSTED");
  EXPECT_NE(response_of(arrays.back())["error"]["message"].get<std::string>().find(
                "The emulator's streams hold more than 134217728 bytes"),
            std::string::npos)
      << arrays.back();

  ASSERT_EQ(full.front()->terminate().status, 200);
  ListenChannel next(emulator_.port(), user_.id_token);
  auto served = listen(next);
  ASSERT_EQ(served.size(), 16u + 3u) << "ADD, every document, CURRENT, NO_CHANGE";
  EXPECT_EQ(kind_of(served.back()), "NO_CHANGE");
}

// How many sessions the emulator holds.
int sessions(EmulatorClient& client) {
  return client.set_faults({{"target", "listen"}}).json.value("sessions", -1);
}

// Waits until the emulator holds `count` sessions; false when it does not
// within `wait`.
bool sessions_come_to(EmulatorClient& client, int count, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (sessions(client) != count) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The idle time is 5 minutes; 300 ms here.
TEST_F(ListenBoundsTest, IdleSessionsEndAndSoDoThoseWhoseClientNeverAcknowledges) {
  ASSERT_EQ(set_listen_faults({{"idleSessionMs", 300}}).status, 200);
  ListenChannel unused(emulator_.port(), user_.id_token);
  ASSERT_EQ(unused.handshake({add_target(collection_, 2)}).status, 200);
  EXPECT_TRUE(sessions_come_to(client_, 0, 5s)) << "without a GET or a request";

  // Each GET of this client asks for everything again (AID=0).
  ListenChannel forgetful(emulator_.port(), user_.id_token);
  ASSERT_EQ(forgetful.handshake({add_target(collection_, 2)}).status, 200);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int gets = 0;
  int status = 200;
  while (status == 200 && std::chrono::steady_clock::now() < deadline) {
    forgetful.set_aid(0);
    forgetful.open(true);
    status = forgetful.open_status();
    if (status == 200) {
      ++gets;
      EXPECT_EQ(forgetful.arrays_until_end().size(), 3u);
    }
  }
  EXPECT_EQ(status, 400) << "after " << gets << " GETs";
  EXPECT_GT(gets, 1);
}

TEST_F(ListenBoundsTest, AClientThatAcknowledgesKeepsItsSessionPastTheIdleTime) {
  ASSERT_EQ(set_listen_faults({{"idleSessionMs", 300}, {"heartbeatMs", 50}}).status, 200);
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel.handshake({add_target(collection_, 2)}).status, 200);
  // Four idle times of long-polled GETs, each acknowledging what the one
  // before brought.
  const auto end = std::chrono::steady_clock::now() + 1200ms;
  while (std::chrono::steady_clock::now() < end) {
    channel.open(true);
    ASSERT_EQ(channel.open_status(), 200);
    channel.arrays_until_end();
  }
  EXPECT_EQ(sessions(client_), 1);
}

TEST_F(ListenBoundsTest, TheSessionOrTheCallerAndTheDatabaseAreCheckedBeforeTheBodyIsRead) {
  const std::string unreadable = "count=many&ofs=0";
  const std::string channel_path = "/google.firestore.v1.Firestore/Listen/channel?database=" +
                                   std::string("projects%2Fdemo-tessivar%2Fdatabases%2F(default)") +
                                   "&VER=8";
  struct Case {
    const char* name;
    std::string params;
    std::string bearer;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"a forward POST to an unknown session", "&SID=nonsense&RID=9&AID=0", "", 400, "Unknown SID"},
      {"a handshake without a token", "&RID=1", "", 401, "UNAUTHENTICATED"},
      {"a handshake with a token", "&RID=1", user_.id_token, 400, "count"},
  };
  httplib::Client http("127.0.0.1", emulator_.port());
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.bearer.empty()) {
      headers.emplace("Authorization", "Bearer " + c.bearer);
    }
    auto result = http.Post(channel_path + c.params, headers, unreadable,
                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_NE(result->body.find(c.text), std::string::npos) << c.name << ": " << result->body;
  }
  // Another database is refused in the stream, its body never looked at.
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel
                .handshake_body(unreadable,
                                "database=projects%2Fother%2Fdatabases%2F(default)&VER=8&RID=1&X-"
                                "HTTP-Session-Id=gsessionid")
                .status,
            200);
  channel.open();
  auto arrays = channel.arrays_until_end();
  ASSERT_EQ(kinds_of(arrays), (Kinds{"error"}));
  EXPECT_EQ(response_of(arrays[0])["error"]["status"], "NOT_FOUND");
}

}  // namespace
}  // namespace tessivar::emulator::testing
