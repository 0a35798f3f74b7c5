// The Firestore client facing a server whose answers have the wrong shape:
// each is an error of the call, never a change of the documents.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/collection_listener.h"
#include "platform/cloud/tests/canned_server.h"
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json documentJson(const std::string& id) {
  return {{"name", std::string("projects/") + kProject +
                       "/databases/(default)/documents/timing_sessions/u/session_data_1/" + id},
          {"fields", {{"bib", {{"integerValue", "1"}}}}},
          {"updateTime", "2026-01-01T00:00:00Z"}};
}

// A collection of three documents over two pages; from the second look on,
// the first page's nextPageToken is `laterToken`.
class HostileListTest : public ::testing::TestWithParam<json> {
 protected:
  std::string answer(const std::string& head) {
    if (head.find("pageToken=second") != std::string::npos)
      return httpAnswer(200, json{{"documents", {documentJson("c")}}}.dump());
    ++firstPages;
    json page = {{"documents", {documentJson("a"), documentJson("b")}},
                 {"nextPageToken", firstPages == 1 ? json("second") : GetParam()}};
    return httpAnswer(200, page.dump());
  }

  std::unique_ptr<runtime::EventLoop> loop = runtime::makeEventLoop();
  std::unique_ptr<HttpTransport> transport = makeHttpTransport(*loop);
  CannedServer server{*loop, [this](const std::string& head) { return answer(head); }};
  IdentityClient identity{*transport, identityEndpoints(server.url())};
  AuthSession session{identity, *loop, Tokens{"u", "", "id-token", "refresh", 1h}};
  FirestoreClient firestore{*transport,    *loop,   session, firestoreEndpoint(server.url()),
                            fastBackoff(), noJitter};
  int firstPages = 0;
};

// Seen: a nextPageToken that was not a text ended the look there, so the
// documents of the later pages were reported removed.
TEST_P(HostileListTest, ANextPageTokenThatIsNoTextFailsTheLookAndRemovesNothing) {
  std::vector<Snapshot> snapshots;
  std::vector<CloudError> errors;
  ListenOptions options = defaultListenOptions();
  options.interval = 10ms;
  CollectionListener listener(
      firestore, *loop, "timing_sessions/u/session_data_1", options,
      [&](const Snapshot& snapshot) { snapshots.push_back(snapshot); },
      [&](const CloudError& error) { errors.push_back(error); });
  ASSERT_TRUE(loop->runUntil([&] { return !errors.empty(); }, 10s));
  ASSERT_EQ(snapshots.size(), 1u) << "only the first look's";
  EXPECT_EQ(snapshots[0].changes.size(), 3u);
  EXPECT_EQ(errors[0].status, "MALFORMED_RESPONSE") << errors[0].toString();
}

INSTANTIATE_TEST_SUITE_P(WrongTypes, HostileListTest,
                         ::testing::Values(json(7), json::array({"second"}),
                                           json{{"token", "second"}}, json(true)));

}  // namespace
}  // namespace tessivar::cloud::testing
