// The Listen channel against the real binary: handshake, the streamed and
// long-polled backchannel, targets, resume tokens, framing and refusals.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/listen_fixture.h"

namespace tessivar::emulator::testing {
namespace {

using nlohmann::json;

TEST_F(ListenTest, HandshakeOpensASession) {
  ListenChannel channel(emulator_.port(), user_.id_token);
  WholeAnswer answer = channel.handshake({add_target(collection_, 2)});
  ASSERT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.http_session_id.empty());
  // The opening array that the session's SID goes into.
  const std::string opened = "[[0,[\"c\",\"" + channel.sid() + "\",\"\",8,12,30000]]]";
  // The body is the array's length, a newline and then the array; here it is ASCII, so the length
  // in bytes equals the UTF-16 count.
  EXPECT_EQ(answer.body, std::to_string(opened.size()) + "\n" + opened);
}

TEST_F(ListenTest, InitialStateThenEveryWriteAsItHappens) {
  // r2 is written before r1, but the state below lists r1 first: documents come in name order, not
  // write order.
  write("r2", "second");
  write("r1", "first");
  ListenChannel channel(emulator_.port(), user_.id_token);
  auto state = listen(channel);
  ASSERT_EQ(kinds_of(state),
            (Kinds{"ADD", "documentChange", "documentChange", "CURRENT", "NO_CHANGE"}));
  for (std::size_t i = 0; i < state.size(); ++i) {
    EXPECT_EQ(state[i][0], i + 1) << "array ids count up from 1";
  }
  EXPECT_EQ(response_of(state[0])["targetChange"]["targetIds"], json::array({2}));
  EXPECT_EQ(response_of(state[1])["documentChange"]["document"]["name"], name_of("r1"));
  EXPECT_EQ(response_of(state[1])["documentChange"]["document"]["fields"]["t"]["stringValue"],
            "first");
  EXPECT_EQ(response_of(state[1])["documentChange"]["targetIds"], json::array({2}));
  EXPECT_EQ(response_of(state[2])["documentChange"]["document"]["name"], name_of("r2"));
  const json& current = response_of(state[3])["targetChange"];
  EXPECT_FALSE(current.value("resumeToken", "").empty());
  const json& consistent = response_of(state[4])["targetChange"];
  EXPECT_FALSE(consistent.contains("targetIds")) << "a global NO_CHANGE names no target";
  EXPECT_TRUE(consistent["readTime"].is_string());
  EXPECT_FALSE(consistent.value("resumeToken", "").empty());

  // The GET stays open: writes arrive on it as they happen.
  write("r3", "third");
  // Each write brings a documentChange and then its own NO_CHANGE.
  auto created = channel.arrays(2);
  ASSERT_EQ(kinds_of(created), (Kinds{"documentChange", "NO_CHANGE"}));
  EXPECT_EQ(response_of(created[0])["documentChange"]["document"]["name"], name_of("r3"));
  // The read times are compared as strings; the later write's read time must sort after the
  // initial state's.
  EXPECT_GT(response_of(created[1])["targetChange"]["readTime"].get<std::string>(),
            consistent["readTime"].get<std::string>());

  write("r1", "changed");
  auto changed = channel.arrays(2);
  ASSERT_EQ(kinds_of(changed), (Kinds{"documentChange", "NO_CHANGE"}));
  EXPECT_EQ(response_of(changed[0])["documentChange"]["document"]["fields"]["t"]["stringValue"],
            "changed");

  remove("r2");
  auto deleted = channel.arrays(2);
  ASSERT_EQ(kinds_of(deleted), (Kinds{"documentDelete", "NO_CHANGE"}));
  EXPECT_EQ(response_of(deleted[0])["documentDelete"]["document"], name_of("r2"));
  // A deleted document names the target it leaves.
  EXPECT_EQ(response_of(deleted[0])["documentDelete"]["removedTargetIds"], json::array({2}));

  // Other collections do not reach this target.
  ASSERT_EQ(client_.create("timing_sessions/" + user_.uid + "/session_data_13", "x", json::object())
                .status,
            200);
  write("r4", "fourth");
  auto next = channel.arrays(1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(response_of(next[0])["documentChange"]["document"]["name"], name_of("r4"));
  // The GET is still open after all these writes.
  EXPECT_FALSE(channel.reader().ended());
}

TEST_F(ListenTest, DeletesOfOneCommitComeBeforeOneConsistentPoint) {
  for (const char* id : {"r1", "r2", "r3", "r4"}) {
    write(id, id);
  }
  ListenChannel channel(emulator_.port(), user_.id_token);
  // ADD, four documents, CURRENT and NO_CHANGE: 7 arrays.
  ASSERT_EQ(listen(channel).size(), 7u);
  // One commit that deletes two documents gives two deletes and a single NO_CHANGE, not one
  // NO_CHANGE per document.
  ASSERT_EQ(
      client_.commit_deletes({collection_ + "/r1", collection_ + "/r2"}, user_.id_token).status,
      200);
  EXPECT_EQ(kinds_of(channel.arrays(3)), (Kinds{"documentDelete", "documentDelete", "NO_CHANGE"}));
  // The administrator's reset of all documents is a deletion too.
  ASSERT_EQ(
      client_
          .del(std::string("/emulator/v1/projects/") + kProject + "/databases/(default)/documents",
               kAdminToken)
          .status,
      200);
  // Only r3 and r4 are left, so the reset brings two deletes.
  EXPECT_EQ(kinds_of(channel.arrays(3)), (Kinds{"documentDelete", "documentDelete", "NO_CHANGE"}));
}

TEST_F(ListenTest, ConcurrentWritersAreHeardOnceEachInWriteOrder) {
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(listen(channel).size(), 3u);
  constexpr int kWriters = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each thread gets its own client; the write results are not checked here, but the count of
    // arrays below shows that all of them landed.
    writers.emplace_back([this, w] {
      EmulatorClient client(emulator_.port());
      for (int i = 0; i < kWrites; ++i) {
        client.patch(
            firestore_path(collection_ + "/w" + std::to_string(w) + "-" + std::to_string(i)),
            {{"fields", json::object()}}, kAdminToken);
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  // Each write brings a documentChange and a NO_CHANGE: 2 × 4 × 25 = 200 arrays, with a longer
  // wait to match.
  auto arrays = channel.arrays(2 * kWriters * kWrites, 20s);
  ASSERT_EQ(arrays.size(), 2u * kWriters * kWrites);
  std::set<std::string> names;
  std::string last_read_time;
  for (std::size_t i = 0; i < arrays.size(); i += 2) {
    ASSERT_EQ(kind_of(arrays[i]), "documentChange");
    ASSERT_EQ(kind_of(arrays[i + 1]), "NO_CHANGE");
    const json& document = response_of(arrays[i])["documentChange"]["document"];
    names.insert(document["name"].get<std::string>());
    const std::string read_time = response_of(arrays[i + 1])["targetChange"]["readTime"];
    EXPECT_EQ(read_time, document["updateTime"]) << "each write is its own consistent point";
    // The read times must rise strictly; the empty string sorts before the first one.
    EXPECT_GT(read_time, last_read_time);
    last_read_time = read_time;
  }
  // 100 pairs with 100 distinct names means that each write was heard exactly once.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters * kWrites));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character past each match, so overlapping matches count too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(ListenTest, ChunkLengthsCountUtf16UnitsOfNonAsciiText) {
  // Two, three and four bytes in UTF-8; one, one and two units in UTF-16.
  const std::string text = "Zürich – 12 s 😀";
  write("r1", text);
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel.handshake({add_target(collection_, 2)}).status, 200);
  channel.open();
  ASSERT_EQ(channel.open_status(), 200);
  EXPECT_EQ(channel.reader().header("transfer-encoding"), "chunked");
  std::string body;
  // Reads until the body holds the text and enough readTime fields, and ends with ']', so that no
  // chunk is left partly read.
  auto read_until = [&](const std::string& part, std::size_t read_times) {
    while (body.find(part) == std::string::npos || count_of(body, "readTime") < read_times ||
           body.back() != ']') {
      std::string more = channel.reader().read_body(5s);
      // A failing ASSERT here returns from the lambda only.
      ASSERT_FALSE(more.empty()) << body;
      body += more;
    }
  };
  read_until(text, 1);
  const std::size_t line_end = body.find('\n');
  // The declared length precedes the first newline.
  const std::size_t declared = std::stoul(body.substr(0, line_end));
  // Declared + 5 equals all the bytes after the newline, so the whole initial state is a single
  // chunk: 2 bytes for ü, 3 for – and 4 for 😀, against 1, 1 and 2 UTF-16 units.
  EXPECT_EQ(declared + 5, body.size() - line_end - 1)
      << "ü, – and 😀 take 1 + 2 + 2 bytes more than UTF-16 units";

  // A change written while the GET is open comes framed the same way.
  write("r2", "Ünïcødé ✓");
  read_until("Ünïcødé", 2);
  // Parsing the body with the declared lengths shows that they mark every chunk's end exactly.
  FrameParser frames;
  frames.feed(body);
  std::vector<json> payloads;
  while (auto payload = frames.next()) {
    payloads.push_back(json::parse(*payload, nullptr, false));
    EXPECT_TRUE(payloads.back().is_array()) << *payload;
  }
  EXPECT_TRUE(frames.empty()) << "every byte belongs to a whole chunk";
  ASSERT_EQ(payloads.size(), 2u);
  // The first chunk's second array is r1's documentChange, and the second chunk's first array is
  // r2's.
  EXPECT_EQ(payloads[0][1][1][0]["documentChange"]["document"]["fields"]["t"]["stringValue"], text);
  EXPECT_EQ(payloads[1][0][1][0]["documentChange"]["document"]["fields"]["t"]["stringValue"],
            "Ünïcødé ✓");
}

TEST_F(ListenTest, AResumeTokenReplaysOnlyWhatChangedSinceIt) {
  write("kept", "unchanged");
  write("changed", "before");
  write("deleted", "before");
  std::string token;
  {
    ListenChannel first(emulator_.port(), user_.id_token);
    auto state = listen(first);
    ASSERT_EQ(state.size(), 6u);
    // The last NO_CHANGE's token marks the state that all three documents were in.
    token = token_of(state.back());
    EXPECT_EQ(first.terminate().status, 200);
  }
  write("changed", "after");
  remove("deleted");
  write("added", "new");

  ListenChannel second(emulator_.port(), user_.id_token);
  auto resumed = listen(second, token);
  // The resume sends the ADD, then added and changed in name order, then the delete; kept is not
  // sent again.
  ASSERT_EQ(kinds_of(resumed), (Kinds{"ADD", "documentChange", "documentChange", "documentDelete",
                                      "CURRENT", "NO_CHANGE"}));
  EXPECT_EQ(response_of(resumed[1])["documentChange"]["document"]["name"], name_of("added"));
  EXPECT_EQ(response_of(resumed[2])["documentChange"]["document"]["name"], name_of("changed"));
  EXPECT_EQ(response_of(resumed[3])["documentDelete"]["document"], name_of("deleted"));

  // The newest token, here one given while nothing changed, replays nothing.
  ListenChannel third(emulator_.port(), user_.id_token);
  EXPECT_EQ(kinds_of(listen(third, token_of(resumed.back()))),
            (Kinds{"ADD", "CURRENT", "NO_CHANGE"}));
}

TEST_F(ListenTest, BadResumeTokensAndUnsupportedQueriesRemoveTheTarget) {
  json where = add_target(collection_, 2);
  where["addTarget"]["query"]["structuredQuery"]["where"] = {
      {"fieldFilter", {{"field", {{"fieldPath", "t"}}}, {"op", "EQUAL"}}}};
  json ordered = add_target(collection_, 2);
  ordered["addTarget"]["query"]["structuredQuery"]["orderBy"] = {
      {{"field", {{"fieldPath", "__name__"}}}, {"direction", "ASCENDING"}}};
  json named = add_target(collection_, 2);
  named["addTarget"].erase("query");
  named["addTarget"]["documents"] = {{"documents", {name_of("r1")}}};
  struct Case {
    const char* name;
    json request;
    // Codes 3 and 7 are the gRPC codes for INVALID_ARGUMENT and PERMISSION_DENIED.
    int code;  // 0: served
  };
  const Case cases[] = {
      {"not base64", add_target(collection_, 2, "%%%"), 3},
      {"someone else's token", add_target(collection_, 2, "c29tZXRoaW5nIGVsc2U="), 3},
      {"a filter", where, 3},
      {"named documents", named, 3},
      {"another user's collection", add_target("timing_sessions/other/session_data_12", 2), 7},
      {"the web clients' order by name", ordered, 0},
  };
  // Each refused target comes back as a REMOVE with a cause, and the stream does not end with an
  // error.
  for (const auto& c : cases) {
    ListenChannel channel(emulator_.port(), user_.id_token);
    ASSERT_EQ(channel.handshake({c.request}).status, 200) << c.name;
    channel.open();
    auto first = channel.arrays(1);
    ASSERT_EQ(first.size(), 1u) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(kind_of(first[0]), "ADD") << c.name;
      continue;
    }
    ASSERT_EQ(kind_of(first[0]), "REMOVE") << c.name;
    const json& change = response_of(first[0])["targetChange"];
    EXPECT_EQ(change["targetIds"], json::array({2})) << c.name;
    EXPECT_EQ(change["cause"]["code"], c.code) << c.name;
    EXPECT_TRUE(change["cause"]["message"].is_string()) << c.name;
  }
}

TEST_F(ListenTest, TheHandshakeTakesTheIdTokenInEachPlaceWithTheSameChecks) {
  write("r1", "one");
  const std::string others = "timing_sessions/someone-else/session_data_12";
  ASSERT_EQ(client_.create(others, "x", json::object()).status, 200);
  struct Place {
    const char* name;
    TokenPlace place;
  };
  const Place places[] = {{"a real header", TokenPlace::header},
                          {"the body's headers field", TokenPlace::body},
                          {"the $httpHeaders parameter", TokenPlace::url}};
  for (const auto& p : places) {
    // A missing bearer and a malformed one are both refused in each place.
    for (const std::string& bearer : {std::string(), std::string("not-a-token")}) {
      ListenChannel channel(emulator_.port(), bearer, p.place);
      WholeAnswer answer = channel.handshake({add_target(collection_, 2)});
      EXPECT_EQ(answer.status, 401) << p.name << ", '" << bearer << "'";
      EXPECT_NE(answer.body.find("UNAUTHENTICATED"), std::string::npos) << answer.body;
    }
    ListenChannel user(emulator_.port(), user_.id_token, p.place);
    // r1 is the one document in the user's collection.
    EXPECT_EQ(kinds_of(listen(user)), (Kinds{"ADD", "documentChange", "CURRENT", "NO_CHANGE"}))
        << p.name;
    // The administrator reaches every user's collection.
    ListenChannel admin(emulator_.port(), kAdminToken, p.place);
    // The document created above sits in another user's collection; only the administrator may
    // listen to it.
    ASSERT_EQ(admin.handshake({add_target(others, 2)}).status, 200) << p.name;
    admin.open();
    EXPECT_EQ(kinds_of(admin.arrays(4)), (Kinds{"ADD", "documentChange", "CURRENT", "NO_CHANGE"}))
        << p.name;
  }
}

TEST_F(ListenTest, AHandshakeWhosePlacesNameDifferentTokensIsRefused) {
  // Built by hand, because it needs two token places at once: the form's headers field and the
  // real header.
  httplib::Client http("127.0.0.1", emulator_.port());
  const std::string path = "/google.firestore.v1.Firestore/Listen/channel?database=" +
                           std::string("projects%2Fdemo-tessivar%2Fdatabases%2F(default)") +
                           "&VER=8&RID=1&X-HTTP-Session-Id=gsessionid";
  const httplib::Params form = {{"headers", std::string("Authorization:Bearer ") + kAdminToken},
                                {"count", "1"},
                                {"ofs", "0"},
                                {"req0___data__", add_target(collection_, 2).dump()}};
  // The form names the admin token while the header names the user's, so the handshake is refused.
  auto mixed = http.Post(path, {{"Authorization", "Bearer " + user_.id_token}}, form);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->status, 401) << mixed->body;
  auto agreeing = http.Post(path, {{"Authorization", std::string("Bearer ") + kAdminToken}}, form);
  ASSERT_TRUE(agreeing);
  EXPECT_EQ(agreeing->status, 200) << agreeing->body;
}

TEST_F(ListenTest, TargetsComeAndGoThroughForwardMessages) {
  const std::string other = "timing_sessions/" + user_.uid + "/session_data_13";
  ListenChannel channel(emulator_.port(), user_.id_token);
  auto state = listen(channel);
  ASSERT_EQ(state.size(), 3u);

  // A second target, with id 4, on the user's session 13.
  WholeAnswer answer = channel.forward({add_target(other, 4)});
  ASSERT_EQ(answer.status, 200);
  ASSERT_EQ(kinds_of(channel.arrays(3)), (Kinds{"ADD", "CURRENT", "NO_CHANGE"}));
  // The GET is there and has carried the new target's arrays, up to 6.
  FrameParser frames;
  frames.feed(answer.body);
  auto payload = frames.next();
  ASSERT_TRUE(payload);
  EXPECT_EQ(json::parse(*payload)[0], 1);
  // The 3 arrays of the first target plus ADD, CURRENT and NO_CHANGE of the new one make 6.
  EXPECT_EQ(json::parse(*payload)[1], 6);

  // A retried POST (same ofs) is not applied twice.
  ASSERT_EQ(channel.forward_at(1, {add_target(other, 4)}).status, 200);
  ASSERT_EQ(client_.create(other, "x", json::object()).status, 200);
  auto created = channel.arrays(2);
  ASSERT_EQ(kinds_of(created), (Kinds{"documentChange", "NO_CHANGE"}));
  // The new document reaches target 4 only.
  EXPECT_EQ(response_of(created[0])["documentChange"]["targetIds"], json::array({4}));

  ASSERT_EQ(channel.forward({remove_target(4)}).status, 200);
  auto removed = channel.arrays(1);
  ASSERT_EQ(kinds_of(removed), (Kinds{"REMOVE"}));
  // A removal that the client asked for carries no cause, unlike a refused target.
  EXPECT_FALSE(response_of(removed[0])["targetChange"].contains("cause"));
  // This write to session 13 is not heard, so the next array is r1's on target 2.
  ASSERT_EQ(client_.create(other, "y", json::object()).status, 200);
  write("r1", "still heard");
  auto next = channel.arrays(1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(response_of(next[0])["documentChange"]["targetIds"], json::array({2}));
}

TEST_F(ListenTest, ANewGetResendsWhatWasNotAcknowledged) {
  write("r1", "one");
  ListenChannel channel(emulator_.port(), user_.id_token);
  auto state = listen(channel);
  // One document: ADD, documentChange, CURRENT and NO_CHANGE.
  ASSERT_EQ(state.size(), 4u);
  // Acknowledging only the ADD: the rest comes again.
  channel.set_aid(1);
  channel.open();
  auto again = channel.arrays(3);
  ASSERT_EQ(kinds_of(again), (Kinds{"documentChange", "CURRENT", "NO_CHANGE"}));
  EXPECT_EQ(again[0][0], 2);
  // Acknowledging everything: only new arrays.
  channel.open();
  write("r2", "two");
  auto fresh = channel.arrays(1);
  ASSERT_EQ(fresh.size(), 1u);
  // All four arrays have now been read, so the write's array is number 4 + 1 = 5.
  EXPECT_EQ(fresh[0][0], 5);
}

TEST_F(ListenTest, TerminateByPostOrGetEndsTheSessionAndItsGetAtOnce) {
  // Both methods of terminating must end the session.
  for (const std::string method : {"POST", "GET"}) {
    ListenChannel channel(emulator_.port(), user_.id_token);
    ASSERT_EQ(listen(channel).size(), 3u) << method;
    EXPECT_EQ(channel.terminate(method).status, 200) << method;
    // Long before the GET's lifetime of 60 s.
    EXPECT_TRUE(channel.arrays_until_end().empty()) << method;
    EXPECT_TRUE(channel.reader().ended()) << method;
    channel.open();
    EXPECT_EQ(channel.open_status(), 400) << method;
    EXPECT_NE(channel.reader().read_rest(5s).find("Unknown SID"), std::string::npos) << method;
  }
}

TEST_F(ListenTest, ANewGetEndsTheGetItReplaces) {
  for (const bool long_poll : {false, true}) {
    ListenChannel channel(emulator_.port(), user_.id_token);
    ASSERT_EQ(kind_of(listen(channel).back()), "NO_CHANGE");
    // A raw connection sends the same backchannel request, so its answer can be watched while the
    // channel opens a second GET.
    RawConnection replaced(emulator_.port());
    ASSERT_TRUE(replaced.send(channel.backchannel_request(long_poll)));
    AnswerReader replaced_reader(replaced);
    ASSERT_TRUE(replaced_reader.read_head(5s)) << long_poll;
    channel.open(long_poll);
    ASSERT_EQ(channel.open_status(), 200) << long_poll;
    // The replaced GET ends with nothing more in it.
    EXPECT_EQ(replaced_reader.read_rest(5s), "") << long_poll;
    EXPECT_TRUE(replaced_reader.ended()) << long_poll;
    // A new document in each round.
    write(long_poll ? "polled" : "streamed", "x");
    EXPECT_EQ(kinds_of(channel.arrays(2)), (Kinds{"documentChange", "NO_CHANGE"})) << long_poll;
    ASSERT_EQ(channel.terminate().status, 200);
  }
}

TEST_F(ListenTest, LongPollingEndsEachGetAfterItsData) {
  write("r1", "one");
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel.handshake({add_target(collection_, 2)}).status, 200);
  channel.open(true);
  EXPECT_EQ(kinds_of(channel.arrays_until_end()),
            (Kinds{"ADD", "documentChange", "CURRENT", "NO_CHANGE"}));
  // In long polling, the GET ends once it has sent what it had.
  EXPECT_TRUE(channel.reader().ended());

  // The next GET waits for data, then ends.
  channel.open(true);
  ASSERT_EQ(channel.open_status(), 200);
  write("r2", "two");
  EXPECT_EQ(kinds_of(channel.arrays_until_end()), (Kinds{"documentChange", "NO_CHANGE"}));
  EXPECT_TRUE(channel.reader().ended());

  // Without data it ends empty after TO.
  channel.open(true, "&TO=200");
  EXPECT_TRUE(channel.arrays_until_end().empty());
  EXPECT_TRUE(channel.reader().ended());
}

TEST_F(ListenTest, UnknownSessionsAndBadRequestsAreRefused) {
  ListenChannel channel(emulator_.port(), user_.id_token);
  ASSERT_EQ(channel.handshake({add_target(collection_, 2)}).status, 200);
  const std::string base =
      "database=" + std::string("projects%2Fdemo-tessivar%2Fdatabases%2F(default)");
  struct Case {
    const char* name;
    std::string params;
    int status;
    const char* text;
  };
  // Each case breaks one part of the GET, and the body must name the part that is wrong.
  const Case cases[] = {
      {"no VER", base + "&RID=rpc&SID=" + channel.sid(), 400, "VER=8"},
      {"no database", "VER=8&RID=rpc&SID=" + channel.sid(), 400, "database"},
      {"unknown SID", base + "&VER=8&RID=rpc&SID=nonsense&AID=0&CI=0&TYPE=xmlhttp", 400,
       "Unknown SID"},
      {"wrong gsessionid", base + "&VER=8&gsessionid=x&RID=rpc&SID=" + channel.sid(), 400,
       "Unknown SID"},
      {"neither backchannel nor terminate", base + "&VER=8&RID=5&SID=" + channel.sid(), 400,
       "RID=rpc"},
  };
  for (const auto& c : cases) {
    WholeAnswer answer = channel.get(c.params);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_NE(answer.body.find(c.text), std::string::npos) << c.name << ": " << answer.body;
  }
  EXPECT_EQ(channel.terminate().status, 200);
  channel.open();
  EXPECT_EQ(channel.open_status(), 400) << "terminate ends the session";
  EXPECT_NE(channel.reader().read_rest(5s).find("Unknown SID"), std::string::npos);
}

TEST_F(ListenTest, MalformedListenRequestsEndTheStreamWithAnError) {
  json no_target = {{"database", database()}};
  json wrong_database = add_target(collection_, 2);
  wrong_database["database"] = "projects/other/databases/(default)";
  json zero_id = add_target(collection_, 0);
  struct Case {
    const char* name;
    std::vector<json> requests;
    std::string status;
    // When set, the handshake goes to another database through these parameters.
    std::optional<std::string> params;
  };
  const std::string invalid = "INVALID_ARGUMENT";
  const Case cases[] = {
      {"neither add nor remove", {no_target}, invalid, std::nullopt},
      {"another database in the request", {wrong_database}, invalid, std::nullopt},
      {"target id 0", {zero_id}, invalid, std::nullopt},
      {"the same target twice",
       {add_target(collection_, 2), add_target(collection_, 2)},
       invalid,
       std::nullopt},
      {"another database on the channel",
       {add_target(collection_, 2)},
       "NOT_FOUND",
       "database=projects%2Fother%2Fdatabases%2F(default)&VER=8&RID=1&X-HTTP-Session-Id="
       "gsessionid"},
  };
  for (const auto& c : cases) {
    ListenChannel channel(emulator_.port(), user_.id_token);
    // The handshake itself succeeds; the fault shows on the stream.
    ASSERT_EQ(channel.handshake(c.requests, c.params).status, 200) << c.name;
    channel.open();
    auto arrays = channel.arrays_until_end();
    ASSERT_FALSE(arrays.empty()) << c.name;
    ASSERT_EQ(kind_of(arrays.back()), "error") << c.name;
    EXPECT_EQ(response_of(arrays.back())["error"]["status"], c.status) << c.name;
    EXPECT_TRUE(channel.reader().ended()) << c.name;
    // The error ended the session, so a new GET on its SID is refused.
    channel.open();
    EXPECT_EQ(channel.open_status(), 400) << c.name << ": the session is over";
  }
}

}  // namespace
}  // namespace tessivar::emulator::testing
