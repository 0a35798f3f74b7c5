/*
 * Exercises FirestoreClient against the emulator as a signed-in user. It covers queries with and
 * without a limit, deletion split into commits, how field kinds decode, field selection and masks,
 * paging, and refusal. It also covers token refresh on a rejected request, retries of transient
 * statuses, and cancellation. The fixture's helpers turn the callback API into blocking calls:
 * query wraps runQuery and deleteAll wraps deleteDocuments, each through await, which returns the
 * Result its completion receives. The requests go through counting, so each test can assert how
 * many commits, runQuery or token requests reached the server.
 */
#include "platform/cloud/firestore_client.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using nlohmann::json;
using Documents = Result<std::vector<Document>, CloudError>;
using Page = Result<DocumentPage, CloudError>;
using Completed = Result<Done, CloudError>;

class FirestoreClientTest : public SignedInTest {
 protected:
  // The parent is the user's timing_sessions document and the collection id is session_data_N,
  // which is the same collection that collection() names. The tests that create documents with one
  // and read them with the other rely on that.
  Documents query(const std::string& uid, int sessionNumber, std::optional<int> limit,
                  FirestoreClient& client) {
    // The empty second member asks for no field selection, so the documents come back with all
    // their fields.
    QueryOptions options{limit, {}};
    // The lambda captures by reference, which holds only because await runs it and waits for the
    // completion before returning.
    return await<Documents>([&](FirestoreClient::Completion<std::vector<Document>> done) {
      client.runQuery("timing_sessions/" + uid, "session_data_" + std::to_string(sessionNumber),
                      options, std::move(done));
    });
  }
  Documents query(std::optional<int> limit) { return query(user.uid, 12, limit, *firestore); }

  // Deletion goes by document name only. The client decides how many commits the names need, so
  // the tests count commits rather than batches.
  Completed deleteAll(const std::vector<Document>& documents) {
    std::vector<std::string> names;
    for (const auto& d : documents)
      names.push_back(d.name);
    return await<Completed>([&](FirestoreClient::Completion<Done> done) {
      firestore->deleteDocuments(names, std::move(done));
    });
  }

  std::string collection() const { return sessionPath(user.uid, 12); }
};

// A limit of 1 is enough to tell an empty collection from a non-empty one: 0 documents before the
// three are created, 1 after.
TEST_F(FirestoreClientTest, LimitOneTellsEmptyFromNotEmpty) {
  Documents empty = query(1);
  ASSERT_TRUE(empty.ok()) << empty.error().toString();
  EXPECT_TRUE(empty.value().empty());

  createDocuments(collection(), 3, [](int i) { return recordFields(i); });
  Documents one = query(1);
  ASSERT_TRUE(one.ok()) << one.error().toString();
  EXPECT_EQ(one.value().size(), 1u);
}

// Each round reads at most 50 documents and deletes exactly those. 120 documents give rounds of
// 50, 50 and 20, then an empty read ends the loop. Each round fits in one commit, so the count is
// 3.
TEST_F(FirestoreClientTest, ClearsOneHundredTwentyDocumentsInBatchesOfFifty) {
  createDocuments(collection(), 120, [](int i) { return recordFields(i); });
  std::vector<std::size_t> batches;
  for (;;) {
    Documents read = query(50);
    ASSERT_TRUE(read.ok()) << read.error().toString();
    // Only this empty read ends the loop. If the deletes did not happen, the same 50 would be read
    // forever.
    if (read.value().empty())
      break;
    batches.push_back(read.value().size());
    Completed deleted = deleteAll(read.value());
    ASSERT_TRUE(deleted.ok()) << deleted.error().toString();
  }
  EXPECT_EQ(batches, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(counting->count(":commit"), 3);
}

TEST_F(FirestoreClientTest, DeletesMoreThanOneCommitHoldsInSeveralCommits) {
#ifdef _WIN32
  GTEST_SKIP() << "bulk data takes minutes under Wine; the portable code it tests runs natively";
#endif
  createDocuments(collection(), 1100, [](int i) { return recordFields(i); });
  // With no limit, one query returns all 1100 documents, and a single deleteAll then has to split
  // them.
  Documents all = query(std::nullopt);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value().size(), 1100u);
  ASSERT_TRUE(deleteAll(all.value()).ok());
  EXPECT_EQ(counting->count(":commit"), 3);  // 500 + 500 + 100
  EXPECT_TRUE(query(1).value().empty());
}

// An empty name list must still call its completion, and it must send no commit at all.
TEST_F(FirestoreClientTest, DeletingNothingCompletes) {
  Completed deleted = deleteAll({});
  EXPECT_TRUE(deleted.ok());
  EXPECT_EQ(counting->count(":commit"), 0);
}

TEST_F(FirestoreClientTest, FieldKindsArriveIntact) {
  // The same number 12 is stored as a double, as a string, and as an integer. The integer's value
  // is written as a JSON string, as the Firestore REST encoding carries 64-bit integers.
  createDocument(collection(), "real", {{"bib", {{"doubleValue", 12.0}}}});
  createDocument(collection(), "text", {{"bib", {{"stringValue", "12"}}}});
  createDocument(collection(), "integer", {{"bib", {{"integerValue", "12"}}}});
  // This document has no bib field. Its map must lack the key, so count gives 0 rather than some
  // default value.
  createDocument(collection(), "missing", {{"time", {{"integerValue", "5"}}}});
  Documents read = query(std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error().toString();
  std::map<std::string, FieldMap> byId;
  for (const auto& d : read.value())
    byId[d.id] = d.fields;
  ASSERT_EQ(byId.size(), 4u);
  EXPECT_EQ(byId["real"].at("bib"), FieldValue(12.0));
  EXPECT_TRUE(byId["real"].at("bib").is<double>());
  EXPECT_TRUE(byId["text"].at("bib").is<std::string>());
  EXPECT_TRUE(byId["integer"].at("bib").is<std::int64_t>());
  EXPECT_EQ(byId["missing"].count("bib"), 0u);
}

// The query selects two fields, and the list masks five. recordFields must carry those five names,
// since the masked list returns five fields and leaves the added note out.
TEST_F(FirestoreClientTest, SelectAndMaskAskOnlyForTheRecordFields) {
  json fields = recordFields(7);
  fields["note"] = {{"stringValue", "not read"}};
  createDocument(collection(), "r", fields);
  QueryOptions options{std::nullopt, {"bib", "time"}};
  Documents selected = await<Documents>([&](FirestoreClient::Completion<std::vector<Document>> d) {
    firestore->runQuery("timing_sessions/" + user.uid, "session_data_12", options, std::move(d));
  });
  ASSERT_TRUE(selected.ok()) << selected.error().toString();
  ASSERT_EQ(selected.value().size(), 1u);
  EXPECT_EQ(selected.value()[0].fields.size(), 2u);

  // The first member is the page size (10 in ListsPageByPage) and the second is the page token,
  // empty here to ask for the first page.
  ListOptions list{0, {}, {"msgCmd", "bib", "chN", "inSqn", "time"}};
  Page page = await<Page>([&](FirestoreClient::Completion<DocumentPage> d) {
    firestore->listDocuments(collection(), list, std::move(d));
  });
  ASSERT_TRUE(page.ok()) << page.error().toString();
  ASSERT_EQ(page.value().documents.size(), 1u);
  EXPECT_EQ(page.value().documents[0].fields.size(), 5u);
  EXPECT_EQ(page.value().documents[0].fields.count("note"), 0u);
}

// 25 documents at 10 per page arrive as 10, 10 and 5. The last page has an empty nextPageToken,
// which ends the loop after 3 pages. The set checks that no id came twice.
TEST_F(FirestoreClientTest, ListsPageByPage) {
  createDocuments(collection(), 25, [](int i) { return recordFields(i); });
  std::vector<std::string> ids;
  std::string token;
  int pages = 0;
  do {
    ListOptions list{10, token, {}};
    Page page = await<Page>([&](FirestoreClient::Completion<DocumentPage> d) {
      firestore->listDocuments(collection(), list, std::move(d));
    });
    ASSERT_TRUE(page.ok()) << page.error().toString();
    for (const auto& d : page.value().documents)
      ids.push_back(d.id);
    token = page.value().nextPageToken;
    ++pages;
  } while (!token.empty());
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 25u);
}

// Reading another user's session is refused with 403, which is classed Permanent. A single
// runQuery request shows that it was not retried.
TEST_F(FirestoreClientTest, AnotherUsersSessionIsRefusedForGood) {
  Tokens other = signUp("other@example.com");
  createDocument(sessionPath(other.uid, 12), "r", recordFields(1));
  Documents read = query(other.uid, 12, 1, *firestore);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().httpStatus, 403);
  EXPECT_EQ(read.error().kind, CloudError::Kind::Permanent);
  EXPECT_FALSE(read.error().message.empty());
  EXPECT_EQ(counting->count(":runQuery"), 1);  // not retried
}

// The client gets its own AuthSession holding a bogus id token but a valid refresh token. The
// first runQuery is rejected, one token refresh follows, and the retried query succeeds, making 2
// runQuery requests.
TEST_F(FirestoreClientTest, RejectedTokenIsRefreshedOnceAndTheRequestRetried) {
  Tokens stale = user;
  stale.idToken = "not-a-token-this-emulator-issued";
  AuthSession staleSession(*identity, *loop, stale);
  FirestoreClient client(*counting, *loop, staleSession, firestoreEndpoint(url), fastBackoff(),
                         noJitter);
  createDocument(collection(), "r", recordFields(1));
  Documents read = query(user.uid, 12, 1, client);
  ASSERT_TRUE(read.ok()) << read.error().toString();
  EXPECT_EQ(read.value().size(), 1u);
  EXPECT_EQ(counting->count("securetoken.googleapis.com/v1/token"), 1);
  EXPECT_EQ(counting->count(":runQuery"), 2);
}

// With both tokens bogus the refresh itself fails. The call ends as a Permanent 401 whose message
// carries the sign-in error in its [authentication/...] text form.
TEST_F(FirestoreClientTest, RefreshThatFailsEndsTheCallWithTheSignInError) {
  Tokens stale = user;
  stale.idToken = "not-a-token-this-emulator-issued";
  stale.refreshToken = "not-a-refresh-token";
  AuthSession staleSession(*identity, *loop, stale);
  FirestoreClient client(*counting, *loop, staleSession, firestoreEndpoint(url), fastBackoff(),
                         noJitter);
  Documents read = query(user.uid, 12, 1, client);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().httpStatus, 401);
  EXPECT_EQ(read.error().kind, CloudError::Kind::Permanent);
  EXPECT_NE(read.error().message.find("[authentication/invalid-user-token]"), std::string::npos);
}

// Each status is injected for the next 3 requests, so every query succeeds on its fourth attempt.
// This needs at least 4 attempts in fastBackoff. Five statuses at four attempts each make 20
// runQuery requests.
TEST_F(FirestoreClientTest, RidesOutABurstOfTransientFailures) {
  createDocuments(collection(), 3, [](int i) { return recordFields(i); });
  for (int status : {503, 500, 504, 409, 429}) {
    failNext("firestore", 3, status);
    Documents read = query(std::nullopt);
    ASSERT_TRUE(read.ok()) << status << ": " << read.error().toString();
    EXPECT_EQ(read.value().size(), 3u) << status;
  }
  EXPECT_EQ(counting->count(":runQuery"), 5 * 4);
}

// 100 injected failures outlast every attempt. The call ends with the last status, still marked
// Transient, after exactly maxAttempts requests.
TEST_F(FirestoreClientTest, GivesUpOnTransientFailuresAfterItsAttempts) {
  failNext("firestore", 100, 503);
  Documents read = query(1);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().httpStatus, 503);
  EXPECT_EQ(read.error().kind, CloudError::Kind::Transient);
  EXPECT_EQ(counting->count(":runQuery"), fastBackoff().maxAttempts);
}

// One injected failure per status is enough to end the call: one request each, 3 in all. The error
// message is taken from the injected body.
TEST_F(FirestoreClientTest, PermanentStatusesAreNotRetried) {
  for (int status : {400, 403, 404}) {
    failNext("firestore", 1, status);
    Documents read = query(1);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().httpStatus, status);
    EXPECT_EQ(read.error().message, "Injected fault.");
  }
  EXPECT_EQ(counting->count(":runQuery"), 3);
}

TEST_F(FirestoreClientTest, CancelledCallNeverCompletes) {
  // Answers are held back 200 ms, so the cancel lands while the first request is still in flight.
  delayAnswers("firestore", 200);
  bool called = false;
  auto call = firestore->runQuery("timing_sessions/" + user.uid, "session_data_12", {},
                                  [&](Documents) { called = true; });
  call->cancel();
  bool later = false;
  // The second call is issued after the first, so once it completes, the first would already have
  // answered had it not been cancelled.
  firestore->runQuery("timing_sessions/" + user.uid, "session_data_12", {},
                      [&](Documents) { later = true; });
  runUntil([&] { return later; });
  EXPECT_FALSE(called);
  delayAnswers("firestore", 0);
}

}  // namespace
}  // namespace tessivar::cloud::testing
