// The stream listener against a scripted channel server: the requests it
// makes, recorded answers split into arrays, sessions that end, servers
// without the channel. Against the emulator's channel: stream_listener_test.
#include "platform/cloud/stream_listener.h"

#include <deque>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/tests/canned_server.h"
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = DocumentChange::Kind;

// Document names are kDocuments + kCollection + "/" + id, and the listener must report only the
// trailing id.
const std::string kCollection = "timing_sessions/u/session_data_1";
const std::string kDocuments =
    std::string("projects/") + kProject + "/databases/(default)/documents/";

// Every document has the same single field; versions of one document differ only in updateTime.
json document(const std::string& id, const std::string& updateTime) {
  return {{"name", kDocuments + kCollection + "/" + id},
          {"fields", {{"bib", {{"integerValue", "1"}}}}},
          {"updateTime", updateTime}};
}

// Chunks of ASCII payloads, whose length in UTF-16 units is their size.
std::string chunk(std::int64_t arrayId, const json& data) {
  // Wraps the data as [[arrayId, data]] behind its length and a newline. For example, arrayId 2
  // with data 7 dumps to "[[2,7]]", 7 bytes, so the chunk is "7\n[[2,7]]".
  std::string payload = json::array({json::array({arrayId, data})}).dump();
  return std::to_string(payload.size()) + "\n" + payload;
}
std::string response(std::int64_t arrayId, const json& listenResponse) {
  return chunk(arrayId, json::array({listenResponse}));
}
// Every scripted change names target 2.
json targetChange(const std::string& type) {
  return {{"targetChange", {{"targetChangeType", type}, {"targetIds", {2}}}}};
}
// Has no change type, only a resume token and a read time. The scripts end each batch with it, and
// the token is the one a later handshake must resume from.
json consistent(const std::string& token) {
  return {{"targetChange", {{"resumeToken", token}, {"readTime", "2026-01-01T00:00:00Z"}}}};
}
json changed(const json& doc) {
  return {{"documentChange", {{"document", doc}, {"targetIds", {2}}}}};
}

// The session opening in array 0. The second element becomes SID and the header's value becomes
// gsessionid on the later GETs, as the expected request lines in the first test show.
std::string opening(const std::string& sid, const std::string& httpSessionId) {
  return httpAnswer(200, chunk(0, json::array({"c", sid, "", 8, 12, 30000})),
                    {{"X-HTTP-Session-Id", httpSessionId}, {"Content-Type", "text/plain"}});
}

// rfind(prefix, 0) == 0 tests that the request line starts with the prefix.
bool isHandshake(const std::string& request) {
  return request.rfind("POST /google.firestore.v1.Firestore/Listen/channel?", 0) == 0;
}
// `kind` is searched only in the request line, up to the first CRLF, so no header can match it.
bool isChannelGet(const std::string& request, const char* kind) {
  return request.rfind("GET /google.firestore.v1.Firestore/Listen/channel?", 0) == 0 &&
         request.substr(0, request.find("\r\n")).find(kind) != std::string::npos;
}
// Any GET under /v1/ is counted as a list of documents: either the token probe or a polled look.
bool isList(const std::string& request) {
  return request.rfind("GET /v1/", 0) == 0;
}
bool isRefresh(const std::string& request) {
  return request.rfind("POST /securetoken.googleapis.com/v1/token?", 0) == 0;
}
// Matches the whole header with CRLF on both sides, so "id-token" does not match a request that
// carries "id-token-2".
bool carriesToken(const std::string& request, const std::string& token) {
  return request.find("\r\nAuthorization: Bearer " + token + "\r\n") != std::string::npos;
}

// Runs a real transport, identity client, auth session and Firestore client against a CannedServer
// on one loop. answer() decides every reply and records the requests the tests check. Members are
// destroyed in reverse order, so the listener goes before the client and the loop goes last.
class StreamListenerWireTest : public ::testing::Test {
 protected:
  // Handshakes and GETs are answered from the scripts in order; once a
  // script is used up, handshakes get 503 and GETs an empty stream.
  std::string answer(const std::string& request) {
    if (isHandshake(request)) {
      handshakes.push_back(request);
      // Once the script is used up, a handshake gets 503, which HandshakeUnavailableIsRetried
      // shows is retried.
      return next(handshakeAnswers, httpAnswer(503, "{}"));
    }
    // Data GETs carry RID=rpc; the terminate GET is told apart by TYPE=terminate.
    if (isChannelGet(request, "&RID=rpc&")) {
      gets.push_back(request.substr(0, request.find("\r\n")));
      // An empty 200 ends the GET without any arrays.
      return next(getAnswers, httpAnswer(200, ""));
    }
    if (isChannelGet(request, "&TYPE=terminate&")) {
      terminated.push_back(request.substr(0, request.find("\r\n")));
      return httpAnswer(200, "");
    }
    if (isList(request)) {
      ++lists;
      listRequests.push_back(request);
      // Only the front token is checked, and each refusal removes it, so each listed token is
      // refused once, in order.
      if (!refusedListTokens.empty() && carriesToken(request, refusedListTokens.front())) {
        refusedListTokens.pop_front();
        return httpAnswer(401, R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})");
      }
      // Every other list finds the single document "a", which is the first polled snapshot that
      // expectPolledAfterHandshake expects.
      return httpAnswer(200, json{{"documents", {document("a", "t1")}}}.dump());
    }
    if (isRefresh(request)) {
      ++refreshes;
      // The first refresh answers id-token-2 (refreshes is 1 by then) and the second answers
      // id-token-3.
      return httpAnswer(200, json{{"id_token", "id-token-" + std::to_string(refreshes + 1)},
                                  {"refresh_token", "refresh"},
                                  {"expires_in", "3600"},
                                  {"user_id", "u"}}
                                 .dump());
    }
    return httpAnswer(404, "{}");
  }
  static std::string next(std::deque<std::string>& script, std::string otherwise) {
    if (script.empty())
      return otherwise;
    std::string text = std::move(script.front());
    script.pop_front();
    return text;
  }

  // Auto by default, which may fall back to polling; the 20 ms interval keeps polled cases quick.
  void listen(ListenTransport how = ListenTransport::Auto) {
    ListenOptions options = defaultListenOptions();
    options.interval = 20ms;
    options.transport = how;
    listener = std::make_unique<StreamListener>(
        firestore, *loop, kCollection, options,
        [this](const Snapshot& snapshot) {
          // Reduces each snapshot to (id, kind) pairs in the order the listener gave them.
          std::vector<std::pair<std::string, Kind>> changes;
          for (const auto& c : snapshot.changes)
            changes.emplace_back(c.document.id, c.kind);
          snapshots.push_back(changes);
        },
        [this](const CloudError& error) { errors.push_back(error); });
  }
  void runUntil(const std::function<bool()>& done) {
    // A fatal assertion returns only from this helper, so after a 20 s timeout the calling test
    // carries on and fails at its own checks.
    ASSERT_TRUE(loop->runUntil(done, 20s)) << "not in time";
  }
  // Listens with the one handshake answered so: polling brings the first
  // snapshot, the stream is not tried again.
  void expectPolledAfterHandshake(const std::string& handshakeAnswer) {
    // Resets the recorded state so the helper can run once per case in a single test. errors and
    // refreshes are not reset, so they accumulate across the cases.
    handshakeAnswers = {handshakeAnswer};
    snapshots.clear();
    lists = 0;
    listRequests.clear();
    handshakes.clear();
    listen();
    runUntil([&] { return !snapshots.empty() || !errors.empty(); });
    ASSERT_TRUE(errors.empty()) << errors[0].toString();
    using Changes = std::vector<std::pair<std::string, Kind>>;
    EXPECT_EQ(snapshots[0], (Changes{{"a", Kind::Added}}));
    EXPECT_GE(lists, 1);
    // Exactly one handshake: after falling back to polling the stream is not tried again.
    EXPECT_EQ(handshakes.size(), 1u);
    // Ends this listener before the next case installs its script, so leftover requests cannot use
    // up the new answers.
    listener.reset();
  }

  std::unique_ptr<runtime::EventLoop> loop = runtime::makeEventLoop();
  std::unique_ptr<HttpTransport> transport = makeHttpTransport(*loop);
  CannedServer server{*loop, [this](const std::string& request) { return answer(request); }};
  IdentityClient identity{*transport, identityEndpoints(server.url())};
  // The session starts with id-token, so the first requests carry that token.
  AuthSession session{identity, *loop, Tokens{"u", "", "id-token", "refresh", 1h}};
  // fastBackoff and noJitter keep retries quick and their timing predictable.
  FirestoreClient firestore{*transport,    *loop,   session, firestoreEndpoint(server.url()),
                            fastBackoff(), noJitter};

  std::deque<std::string> handshakeAnswers;
  std::deque<std::string> getAnswers;
  std::vector<std::string> terminated;  // request lines
  std::vector<std::string> handshakes;
  std::vector<std::string> gets;  // request lines
  int lists = 0;
  std::vector<std::string> listRequests;
  // A list that carries the first of these tokens is refused once with 401.
  std::deque<std::string> refusedListTokens;
  int refreshes = 0;  // refreshed tokens are id-token-2, id-token-3, ...
  std::unique_ptr<StreamListener> listener;
  std::vector<std::vector<std::pair<std::string, Kind>>> snapshots;
  std::vector<CloudError> errors;
};

// Trace: the first GET has AID=0. After arrays 1–4 the next GET acknowledges 4. That GET resends 4
// and brings 5–7, so the third acknowledges 7. The third meets "Unknown SID", so a second
// handshake resumes from tok-2 and its first GET starts again at AID=0.
TEST_F(StreamListenerWireTest, SessionsAcknowledgeArraysAndResumeFromTheLastSnapshotsToken) {
  handshakeAnswers = {opening("sid-1", "gs-1"), opening("sid-2", "gs-2")};
  getAnswers = {
      httpAnswer(200, response(1, targetChange("ADD")) + response(2, changed(document("a", "t1"))) +
                          response(3, targetChange("CURRENT")) + response(4, consistent("tok-1"))),
      // Array 4 again (servers resend what was not acknowledged), then news.
      httpAnswer(200, response(4, consistent("tok-1")) + response(5, changed(document("a", "t2"))) +
                          chunk(6, {"noop"}) + response(7, consistent("tok-2"))),
      httpAnswer(400, "Unknown SID"),
      httpAnswer(200, response(1, targetChange("ADD")) + response(2, targetChange("CURRENT")) +
                          response(3, changed(document("b", "t3"))) +
                          response(4, consistent("tok-3"))),
  };
  listen();
  runUntil([&] { return snapshots.size() >= 3 || !errors.empty(); });
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  using Changes = std::vector<std::pair<std::string, Kind>>;
  // Only three snapshots: the resent array 4 adds none, and neither does the noop in array 6.
  EXPECT_EQ(snapshots, (std::vector<Changes>{
                           {{"a", Kind::Added}}, {{"a", Kind::Modified}}, {{"b", Kind::Added}}}));

  ASSERT_EQ(handshakes.size(), 2u);
  for (const auto& handshake : handshakes) {
    EXPECT_NE(handshake.find("?database=projects%2Fdemo-tessivar%2Fdatabases%2F(default)&VER=8&"),
              std::string::npos);
    EXPECT_NE(handshake.find("\r\nAuthorization: Bearer id-token\r\n"), std::string::npos);
    EXPECT_NE(handshake.find("\r\n\r\ncount=1&ofs=0&req0___data__=%7B"), std::string::npos);
    EXPECT_NE(handshake.find("session_data_1"), std::string::npos);
  }
  // The first handshake has no resume token. The second resumes from tok-2, the last snapshot's
  // token, not tok-1.
  EXPECT_EQ(handshakes[0].find("resumeToken"), std::string::npos);
  EXPECT_NE(handshakes[1].find("%22resumeToken%22%3A%22tok-2%22"), std::string::npos);

  ASSERT_GE(gets.size(), 4u);
  // Streamed, unless this transport holds pieces back.
  const std::string ci = transport->handsOutPiecesAsTheyCome() ? "&CI=0&" : "&CI=1&";
  const std::string expected[] = {"gsessionid=gs-1&VER=8&RID=rpc&SID=sid-1&AID=0" + ci,
                                  "gsessionid=gs-1&VER=8&RID=rpc&SID=sid-1&AID=4" + ci,
                                  "gsessionid=gs-1&VER=8&RID=rpc&SID=sid-1&AID=7" + ci,
                                  "gsessionid=gs-2&VER=8&RID=rpc&SID=sid-2&AID=0" + ci};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(gets[i].find(expected[i] + "TYPE=xmlhttp"), std::string::npos) << gets[i];
  }
}

// The filter counts 1 document while 2 were sent, so the listener starts again without a token.
// The fresh stream holds only "a", so "b" is reported Removed.
TEST_F(StreamListenerWireTest, ExistenceFilterMismatchListensAfreshWithoutTheToken) {
  handshakeAnswers = {opening("sid-1", "gs-1"), opening("sid-2", "gs-2")};
  getAnswers = {
      httpAnswer(200, response(1, targetChange("ADD")) + response(2, changed(document("a", "t1"))) +
                          response(3, changed(document("b", "t1"))) +
                          response(4, targetChange("CURRENT")) + response(5, consistent("tok-1")) +
                          response(6, {{"filter", {{"targetId", 2}, {"count", 1}}}})),
      httpAnswer(200, response(1, targetChange("ADD")) + response(2, changed(document("a", "t1"))) +
                          response(3, targetChange("CURRENT")) + response(4, consistent("tok-2"))),
  };
  listen();
  runUntil([&] { return snapshots.size() >= 2 || !errors.empty(); });
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  using Changes = std::vector<std::pair<std::string, Kind>>;
  EXPECT_EQ(snapshots, (std::vector<Changes>{{{"a", Kind::Added}, {"b", Kind::Added}},
                                             {{"b", Kind::Removed}}}));
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[1].find("resumeToken"), std::string::npos);
}

TEST_F(StreamListenerWireTest, HandshakeUnavailableIsRetried) {
  handshakeAnswers = {httpAnswer(503, "{}"), httpAnswer(503, "{}"), opening("sid-1", "gs-1")};
  getAnswers = {httpAnswer(200, response(1, targetChange("ADD")) +
                                    response(2, targetChange("CURRENT")) +
                                    response(3, consistent("tok-1")))};
  listen();
  runUntil([&] { return !snapshots.empty() || !errors.empty(); });
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  // ADD then CURRENT with no documents still yields a snapshot, with no changes.
  EXPECT_TRUE(snapshots[0].empty());
  EXPECT_EQ(handshakes.size(), 3u);
  // The 503s are retried on the stream; no list is made, so there is no fallback to polling.
  EXPECT_EQ(lists, 0);
}

TEST_F(StreamListenerWireTest, InBandPermissionErrorIsReportedOnce) {
  handshakeAnswers = {opening("sid-1", "gs-1")};
  getAnswers = {
      httpAnswer(200, chunk(1, json::array({{{"error",
                                              {{"code", 403},
                                               {"message", "Missing or insufficient permissions."},
                                               {"status", "PERMISSION_DENIED"}}}}})))};
  listen();
  runUntil([&] { return !errors.empty(); });
  // Counts the GETs at the error, to show that none follow it.
  std::size_t getsAtError = gets.size();
  bool marker = false;
  loop->setTimer(200ms, [&] { marker = true; });
  runUntil([&] { return marker; });
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, CloudError::Kind::Permanent);
  EXPECT_EQ(errors[0].status, "PERMISSION_DENIED");
  EXPECT_TRUE(snapshots.empty());
  // No GET after the error: the listening stopped.
  EXPECT_EQ(gets.size(), getsAtError);
  EXPECT_EQ(handshakes.size(), 1u);
  ASSERT_EQ(terminated.size(), 1u) << "the session is ended on the server";
  // The terminate request names the session by its gsessionid and SID.
  EXPECT_NE(terminated[0].find("gsessionid=gs-1&VER=8&SID=sid-1&RID="), std::string::npos)
      << terminated[0];
}

TEST_F(StreamListenerWireTest, ServerWithoutTheChannelIsPolled) {
  struct Case {
    const char* name;
    std::string handshake;
  };
  // Each of these handshake answers counts as a server without the channel, and after that one
  // handshake the listener polls.
  const Case cases[] = {
      {"no such path", httpAnswer(404, "{}")},
      {"no such method", httpAnswer(405, "")},
      {"an answer that opens no session", httpAnswer(200, "<html>hello</html>")},
      {"a chunk that is not a session opening", httpAnswer(200, chunk(0, {"noop"}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectPolledAfterHandshake(c.handshake);
  }
}

// One ADD–change–CURRENT–token batch that delivers "b" over the stream.
const std::string kOneDocumentStream =
    response(1, targetChange("ADD")) + response(2, changed(document("b", "t1"))) +
    response(3, targetChange("CURRENT")) + response(4, consistent("tok-1"));

TEST_F(StreamListenerWireTest, HandshakeRefusedWithATokenTheRestCallsAcceptIsPolled) {
  // A refusal with 401 or with 403, while the list accepts the same token, leads to polling and no
  // refresh.
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    expectPolledAfterHandshake(httpAnswer(status, "{}"));
    // The first list is the pageSize=1 probe made with the refused token; the first look follows
    // it.
    ASSERT_GE(listRequests.size(), 2u) << "the probe, then the first look";
    EXPECT_NE(listRequests[0].find("?pageSize=1 "), std::string::npos) << listRequests[0];
    EXPECT_TRUE(carriesToken(listRequests[0], "id-token")) << "the token the channel refused";
    EXPECT_EQ(refreshes, 0);
  }
}

// When the REST calls refuse the token too, the token is at fault: it is
// refreshed as after any 401, and the stream goes on with the new one.
TEST_F(StreamListenerWireTest, HandshakeRefusedWithATokenTheRestCallsRefuseTooIsRefreshed) {
  handshakeAnswers = {httpAnswer(401, "{}"), opening("sid-1", "gs-1")};
  getAnswers = {httpAnswer(200, kOneDocumentStream)};
  // The probe with id-token is refused as well, so the token is refreshed and the second handshake
  // opens with id-token-2.
  refusedListTokens = {"id-token"};
  listen();
  runUntil([&] { return !snapshots.empty() || !errors.empty(); });
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  using Changes = std::vector<std::pair<std::string, Kind>>;
  EXPECT_EQ(snapshots[0], (Changes{{"b", Kind::Added}})) << "over the stream";
  EXPECT_EQ(refreshes, 1);
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_TRUE(carriesToken(handshakes[1], "id-token-2"));
  // The only list is the probe, because the snapshot comes over the stream.
  EXPECT_EQ(lists, 1) << "the probe only";
}

TEST_F(StreamListenerWireTest, HandshakeAndRestCallsRefusingTheRefreshedTokenTooFailForGood) {
  // The channel refuses both tokens and the lists refuse both probes. After one refresh this
  // becomes a permanent 401 error.
  handshakeAnswers = {httpAnswer(401, "{}"), httpAnswer(401, "{}")};
  refusedListTokens = {"id-token", "id-token-2"};
  listen();
  runUntil([&] { return !errors.empty(); });
  EXPECT_EQ(errors[0].httpStatus, 401);
  EXPECT_EQ(errors[0].kind, CloudError::Kind::Permanent);
  EXPECT_TRUE(snapshots.empty());
  EXPECT_EQ(refreshes, 1);
  // One probe per token and no look, so polling never starts.
  EXPECT_EQ(lists, 2) << "a probe of each token, no look";
}

TEST_F(StreamListenerWireTest, StreamOnlyReportsAServerWithoutTheChannel) {
  handshakeAnswers = {httpAnswer(404, "{}")};
  // With the transport fixed to Stream, the 404 handshake is reported as an error instead of
  // falling back to polling.
  listen(ListenTransport::Stream);
  runUntil([&] { return !errors.empty(); });
  EXPECT_EQ(errors[0].httpStatus, 404);
  EXPECT_EQ(lists, 0);
}

}  // namespace
}  // namespace tessivar::cloud::testing
