// The Firestore REST subset over HTTP against the real emulator binary:
// rules, single-document writes and reads, typed values, runQuery, list pages
// and masks, commits of deletes.
#include <algorithm>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/emulator_client.h"

namespace tessivar::emulator::testing {
namespace {

using nlohmann::json;

class FirestoreTest : public ::testing::Test {
 protected:
  // Each test gets two fresh accounts, so one user's documents are always distinct from the
  // other's and the rules tests have someone else to be refused against.
  void SetUp() override {
    user_ = client_.sign_up();
    other_ = client_.sign_up();
  }
  // Builds a collection path under the user's uid, e.g. uid "u1" and the default 12 give
  // "timing_sessions/u1/session_data_12"; the default matches the collectionId "session_data_12"
  // that the runQuery tests name under the parent "timing_sessions/<uid>".
  std::string session(const User& user, int number = 12) const {
    return "timing_sessions/" + user.uid + "/session_data_" + std::to_string(number);
  }
  // Integers travel as decimal strings in integerValue, so record(7) is
  // {"bib":{"integerValue":"7"}}; tests compare fetched fields against this exact shape.
  static json record(int bib) { return {{"bib", {{"integerValue", std::to_string(bib)}}}}; }
  // Keeps only the text after the last slash of each document name, so ".../session_data_12/r1"
  // yields "r1"; an empty array yields an empty vector, which lets list and query results be
  // compared as plain id sequences.
  static std::vector<std::string> ids_of(const json& documents) {
    std::vector<std::string> ids;
    for (const auto& document : documents) {
      std::string name = document["name"];
      ids.push_back(name.substr(name.rfind('/') + 1));
    }
    return ids;
  }
  // A runQuery reply is a JSON array whose every element must carry readTime; elements without
  // "document" (the lone marker of an empty result) are dropped, so an empty result gives an empty
  // array.
  static json query_documents(const Reply& reply) {
    json out = json::array();
    for (const auto& element : reply.json) {
      EXPECT_TRUE(element.contains("readTime"));
      if (element.contains("document")) {
        out.push_back(element["document"]);
      }
    }
    return out;
  }

  // Declared before client_ on purpose: members are built in declaration order, so the emulator is
  // running and its port known when client_ is constructed from it.
  EmulatorProcess emulator_;
  EmulatorClient client_{emulator_.port()};
  User user_;
  User other_;
};

TEST_F(FirestoreTest, RulesLetAUserReachOnlyTheirOwnSessions) {
  // Both sessions get an r1 before the cases run, so the document reads below have something to
  // find when allowed and are refused by rule, not by absence.
  ASSERT_EQ(client_.create(session(user_), "r1", record(1)).status, 200);
  ASSERT_EQ(client_.create(session(other_), "r1", record(1)).status, 200);
  struct Case {
    const char* name;
    std::string token;
    const User* owner;
    int status;
  };
  // The first two cases use the same token and differ only in the owner, so a 403 in the second
  // comes from the uid in the path; the admin token reaches another user's session.
  const Case cases[] = {
      {"own session", user_.id_token, &user_, 200},
      {"another user's session", user_.id_token, &other_, 403},
      {"admin token", kAdminToken, &other_, 200},
  };
  // Every operation kind must give the case's status: document get, collection list, runQuery on
  // the parent, create, patch, commit delete and delete. In an allowed case the order matters: r2
  // is created, patched, deleted by commit, and the final del hits a missing document, which still
  // answers 200.
  for (const auto& c : cases) {
    std::string collection = session(*c.owner);
    std::string parent = "timing_sessions/" + c.owner->uid;
    EXPECT_EQ(client_.get(firestore_path(collection + "/r1"), c.token).status, c.status) << c.name;
    EXPECT_EQ(client_.get(firestore_path(collection), c.token).status, c.status) << c.name;
    EXPECT_EQ(
        client_.run_query(parent, {{"from", {{{"collectionId", "session_data_12"}}}}}, c.token)
            .status,
        c.status)
        << c.name;
    EXPECT_EQ(client_.create(collection, "r2", record(2), c.token).status, c.status) << c.name;
    EXPECT_EQ(
        client_.patch(firestore_path(collection + "/r2"), {{"fields", record(3)}}, c.token).status,
        c.status)
        << c.name;
    EXPECT_EQ(client_.commit_deletes({collection + "/r2"}, c.token).status, c.status) << c.name;
    EXPECT_EQ(client_.del(firestore_path(collection + "/r2"), c.token).status, c.status) << c.name;
  }
  // The list of every user's sessions is nobody's own.
  EXPECT_EQ(client_.get(firestore_path("timing_sessions"), user_.id_token).status, 403);
  // A path outside timing_sessions is refused even when one segment is the caller's own uid, so
  // ownership is tied to where the uid sits.
  EXPECT_EQ(client_.get(firestore_path("other/" + user_.uid + "/x/y"), user_.id_token).status, 403);
  // Without a token nothing is reachable, not even one's own session.
  Reply anonymous = client_.get(firestore_path(session(user_) + "/r1"));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.error_status(), "UNAUTHENTICATED");
  // The refused writes changed nothing.
  EXPECT_EQ(client_.get(firestore_path(session(other_) + "/r2"), kAdminToken).status, 404);
}

TEST_F(FirestoreTest, CreatePatchGetDeleteKeepTheirTimesAndErrors) {
  std::string path = firestore_path(session(user_) + "/r1");
  Reply created = client_.create(session(user_), "r1", record(7), user_.id_token);
  ASSERT_EQ(created.status, 200) << created.text;
  EXPECT_EQ(created.json["name"], document_name(session(user_) + "/r1"));
  // On a fresh document the two times are one value; the patches below must keep createTime and
  // move only updateTime.
  EXPECT_EQ(created.json["createTime"], created.json["updateTime"]);
  // Requires exactly six fractional digits and a trailing Z, so a reply with milliseconds or a
  // numeric offset fails.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  EXPECT_TRUE(std::regex_match(created.json["createTime"].get<std::string>(), rfc3339))
      << created.json["createTime"];

  // Creating the same id twice is refused with 409 and ALREADY_EXISTS rather than overwriting; the
  // later get shows bib from the patches, not 8.
  Reply again = client_.create(session(user_), "r1", record(8), user_.id_token);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error_status(), "ALREADY_EXISTS");

  std::string last_update = created.json["updateTime"];
  // Each patch must raise updateTime strictly. The string comparison is valid because the
  // fixed-width format checked above sorts lexicographically in time order.
  for (int bib : {9, 10, 11}) {
    Reply patched = client_.patch(path, {{"fields", record(bib)}}, user_.id_token);
    ASSERT_EQ(patched.status, 200) << patched.text;
    EXPECT_EQ(patched.json["createTime"], created.json["createTime"]);
    EXPECT_GT(patched.json["updateTime"].get<std::string>(), last_update);
    last_update = patched.json["updateTime"];
  }
  Reply fetched = client_.get(path, user_.id_token);
  ASSERT_EQ(fetched.status, 200);
  // The last patch, bib 11, replaced the fields whole.
  EXPECT_EQ(fetched.json["fields"], record(11));
  EXPECT_EQ(fetched.json["updateTime"], last_update);

  EXPECT_EQ(client_.del(path, user_.id_token).status, 200);
  Reply gone = client_.get(path, user_.id_token);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error_status(), "NOT_FOUND");
  // Deleting is idempotent: the second delete of the same path still answers 200.
  EXPECT_EQ(client_.del(path, user_.id_token).status, 200) << "deleting a missing document";

  // PATCH creates what does not exist; a document without fields has none.
  Reply made = client_.patch(path, json::object(), user_.id_token);
  ASSERT_EQ(made.status, 200);
  EXPECT_FALSE(made.json.contains("fields"));
  EXPECT_EQ(made.json["createTime"], made.json["updateTime"]);

  // Without documentId the server picks one.
  Reply automatic =
      client_.post(firestore_path(session(user_)), {{"fields", record(1)}}, user_.id_token);
  ASSERT_EQ(automatic.status, 200);
  // Wrapping the single reply in an array reuses ids_of to cut the generated id out of its name;
  // the server's id must be 20 characters long.
  EXPECT_EQ(ids_of(json::array({automatic.json}))[0].size(), 20u);
}

TEST_F(FirestoreTest, MasksApplyToSingleDocumentAnswers) {
  json fields = record(5);
  fields["lane"] = {{"stringValue", "L1"}};
  std::string collection = firestore_path(session(user_));
  std::string path = collection + "/r1";
  // The same mask query string is added to a create (POST with documentId), a patch and a get;
  // each reply must show only lane though bib was written too.
  const std::string mask = "mask.fieldPaths=lane";
  Reply created =
      client_.post(collection + "?documentId=r1&" + mask, {{"fields", fields}}, user_.id_token);
  Reply patched = client_.patch(path + "?" + mask, {{"fields", fields}}, user_.id_token);
  Reply fetched = client_.get(path + "?" + mask, user_.id_token);
  for (const Reply* reply : {&created, &patched, &fetched}) {
    ASSERT_EQ(reply->status, 200) << reply->text;
    EXPECT_EQ(reply->json["fields"], json({{"lane", {{"stringValue", "L1"}}}}));
  }
  // Fetched without a mask, the document still holds both fields: the mask shapes the answer only.
  EXPECT_EQ(client_.get(path, user_.id_token).json["fields"], fields) << "the mask stored nothing";
}

TEST_F(FirestoreTest, ParametersThatWouldChangeAWriteAreRefused) {
  ASSERT_EQ(client_.create(session(user_), "r1", record(1)).status, 200);
  std::string path = firestore_path(session(user_) + "/r1");
  // updateMask, currentDocument preconditions and orderBy on a list are each refused with 400
  // rather than ignored, since ignoring them would change what is written or returned.
  EXPECT_EQ(
      client_.patch(path + "?updateMask.fieldPaths=bib", {{"fields", record(2)}}, user_.id_token)
          .status,
      400);
  EXPECT_EQ(
      client_.patch(path + "?currentDocument.exists=true", {{"fields", record(2)}}, user_.id_token)
          .status,
      400);
  EXPECT_EQ(client_.del(path + "?currentDocument.exists=true", user_.id_token).status, 400);
  EXPECT_EQ(client_.get(firestore_path(session(user_)) + "?orderBy=bib", user_.id_token).status,
            400);
  // After the refused patches the document still holds record(1).
  EXPECT_EQ(client_.get(path, user_.id_token).json["fields"], record(1));
}

TEST_F(FirestoreTest, TypedValuesComeBackAsTheyWereWritten) {
  struct Case {
    const char* name;
    json sent;
    json returned;
  };
  // Each case pairs what is sent with what must come back; only "integer sent as a number"
  // differs, being returned as a string. The largest value is the int64 maximum.
  const Case cases[] = {
      {"integer", {{"integerValue", "12"}}, {{"integerValue", "12"}}},
      {"integer sent as a number", {{"integerValue", 12}}, {{"integerValue", "12"}}},
      {"largest integer",
       {{"integerValue", "9223372036854775807"}},
       {{"integerValue", "9223372036854775807"}}},
      {"negative integer", {{"integerValue", "-5"}}, {{"integerValue", "-5"}}},
      {"double 12.0", {{"doubleValue", 12.0}}, {{"doubleValue", 12.0}}},
      {"double 0.1", {{"doubleValue", 0.1}}, {{"doubleValue", 0.1}}},
      {"double NaN", {{"doubleValue", "NaN"}}, {{"doubleValue", "NaN"}}},
      {"string \"12\"", {{"stringValue", "12"}}, {{"stringValue", "12"}}},
      {"unicode string", {{"stringValue", "Zürich ⏱"}}, {{"stringValue", "Zürich ⏱"}}},
      {"boolean", {{"booleanValue", false}}, {{"booleanValue", false}}},
      {"null", {{"nullValue", nullptr}}, {{"nullValue", nullptr}}},
      {"timestamp",
       {{"timestampValue", "2026-01-01T10:00:00.123456Z"}},
       {{"timestampValue", "2026-01-01T10:00:00.123456Z"}}},
      {"bytes", {{"bytesValue", "AAEC/w=="}}, {{"bytesValue", "AAEC/w=="}}},
      {"reference",
       {{"referenceValue", document_name("a/b")}},
       {{"referenceValue", document_name("a/b")}}},
      {"geo point",
       {{"geoPointValue", {{"latitude", 46.5}, {"longitude", -6.25}}}},
       {{"geoPointValue", {{"latitude", 46.5}, {"longitude", -6.25}}}}},
      {"array",
       {{"arrayValue", {{"values", {{{"integerValue", "1"}}, {{"stringValue", "1"}}}}}}},
       {{"arrayValue", {{"values", {{{"integerValue", "1"}}, {{"stringValue", "1"}}}}}}}},
      {"empty array", {{"arrayValue", json::object()}}, {{"arrayValue", json::object()}}},
      {"map",
       {{"mapValue", {{"fields", {{"lap", {{"doubleValue", 1.5}}}}}}}},
       {{"mapValue", {{"fields", {{"lap", {{"doubleValue", 1.5}}}}}}}}},
  };
  // All cases go into one document, one field per case name, so a single create and get exercise
  // every kind together.
  json sent = json::object();
  json expected = json::object();
  for (const auto& c : cases) {
    sent[c.name] = c.sent;
    expected[c.name] = c.returned;
  }
  ASSERT_EQ(client_.create(session(user_), "typed", sent).status, 200);
  Reply fetched = client_.get(firestore_path(session(user_) + "/typed"), user_.id_token);
  ASSERT_EQ(fetched.status, 200);
  for (const auto& c : cases) {
    EXPECT_EQ(fetched.json["fields"][c.name], c.returned) << c.name;
  }
  // The three twelves stay three kinds, as raw text too.
  EXPECT_NE(fetched.text.find(R"("double 12.0":{"doubleValue":12.0})"), std::string::npos);
  EXPECT_NE(fetched.text.find(R"("integer":{"integerValue":"12"})"), std::string::npos);
  EXPECT_NE(fetched.text.find(R"("string \"12\"":{"stringValue":"12"})"), std::string::npos);
}

TEST_F(FirestoreTest, BadValuesAreRefusedAndNothingIsWritten) {
  json deep = {{"stringValue", "bottom"}};
  // Wraps the string in 25 levels of mapValue, deep enough that the server must refuse it as
  // nested too deep.
  for (int i = 0; i < 25; ++i) {
    deep = {{"mapValue", {{"fields", {{"f", deep}}}}}};
  }
  struct Case {
    const char* name;
    json fields;
  };
  // Every case is malformed in one way only. "integer too large" is one past the int64 maximum
  // accepted above, and "array in array" puts an arrayValue directly inside another arrayValue's
  // values.
  const Case cases[] = {
      {"integer as a fraction", {{"x", {{"integerValue", "1.5"}}}}},
      {"integer too large", {{"x", {{"integerValue", "9223372036854775808"}}}}},
      {"integer as text", {{"x", {{"integerValue", "twelve"}}}}},
      {"double as text", {{"x", {{"doubleValue", "12.0"}}}}},
      {"string as a number", {{"x", {{"stringValue", 12}}}}},
      {"boolean as text", {{"x", {{"booleanValue", "true"}}}}},
      {"bad timestamp", {{"x", {{"timestampValue", "yesterday"}}}}},
      {"bad bytes", {{"x", {{"bytesValue", "not base64!"}}}}},
      {"bad reference", {{"x", {{"referenceValue", "elsewhere"}}}}},
      {"latitude out of range", {{"x", {{"geoPointValue", {{"latitude", 91}}}}}}},
      {"unknown kind", {{"x", {{"decimalValue", "1"}}}}},
      {"two kinds", {{"x", {{"stringValue", "a"}, {"integerValue", "1"}}}}},
      {"no kind", {{"x", json::object()}}},
      {"bare value", {{"x", 12}}},
      {"array in array",
       {{"x", {{"arrayValue", {{"values", {{{"arrayValue", json::object()}}}}}}}}}},
      {"nested too deep", {{"x", deep}}},
      {"empty field name", {{"", {{"stringValue", "a"}}}}},
      {"fields not an object", json::array()},
  };
  // All cases write to the same id "bad", so the single 404 afterwards shows that none of them
  // stored anything.
  for (const auto& c : cases) {
    Reply reply = client_.create(session(user_), "bad", c.fields);
    EXPECT_EQ(reply.status, 400) << c.name << ": " << reply.text;
    EXPECT_EQ(reply.error_status(), "INVALID_ARGUMENT") << c.name;
  }
  EXPECT_EQ(client_.get(firestore_path(session(user_) + "/bad"), kAdminToken).status, 404);
}

TEST_F(FirestoreTest, RunQueryReturnsDocumentsInIdOrderWithLimitAndSelect) {
  // Created out of order (c, a, d, b) so that id order in the results comes from the server's
  // sorting, not from insertion order.
  for (const std::string id : {"c", "a", "d", "b"}) {
    // The bib is the id's character code, and lane is "L" plus the id, e.g. "La" for document a.
    json fields = record(static_cast<int>(id[0]));
    fields["lane"] = {{"stringValue", "L" + id}};
    fields["split"] = {
        {"mapValue",
         {{"fields", {{"t", {{"doubleValue", 1.5}}}, {"u", {{"nullValue", nullptr}}}}}}}};
    ASSERT_EQ(client_.create(session(user_), id, fields).status, 200);
  }
  std::string parent = "timing_sessions/" + user_.uid;
  json from = {{{"collectionId", "session_data_12"}}};

  Reply all = client_.run_query(parent, {{"from", from}}, user_.id_token);
  ASSERT_EQ(all.status, 200) << all.text;
  EXPECT_EQ(ids_of(query_documents(all)), (std::vector<std::string>{"a", "b", "c", "d"}));

  // A limit of 2 takes the first two ids in order, a and b.
  Reply limited = client_.run_query(parent, {{"from", from}, {"limit", 2}}, user_.id_token);
  EXPECT_EQ(ids_of(query_documents(limited)), (std::vector<std::string>{"a", "b"}));

  // With limit 1 only document a comes back; selecting "split.t" keeps split as a map holding just
  // t, dropping its null u, while createTime is still returned.
  Reply selected = client_.run_query(
      parent,
      {{"from", from},
       {"limit", 1},
       {"select", {{"fields", {{{"fieldPath", "lane"}}, {{"fieldPath", "split.t"}}}}}}},
      user_.id_token);
  json documents = query_documents(selected);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0]["fields"],
            json({{"lane", {{"stringValue", "La"}}},
                  {"split", {{"mapValue", {{"fields", {{"t", {{"doubleValue", 1.5}}}}}}}}}}));
  EXPECT_TRUE(documents[0].contains("createTime"));

  // Empty results: one element holding only readTime.
  for (const json& query : {json{{"from", {{{"collectionId", "session_data_99"}}}}},
                            json{{"from", from}, {"limit", 0}}}) {
    Reply empty = client_.run_query(parent, query, user_.id_token);
    ASSERT_EQ(empty.status, 200);
    ASSERT_EQ(empty.json.size(), 1u) << empty.text;
    EXPECT_EQ(empty.json[0].size(), 1u);
    EXPECT_TRUE(empty.json[0].contains("readTime"));
  }
}

TEST_F(FirestoreTest, UnsupportedOrBrokenQueriesAreRefused) {
  std::string parent = "timing_sessions/" + user_.uid;
  json from = {{{"collectionId", "session_data_12"}}};
  struct Case {
    const char* name;
    json body;
  };
  // Each body differs from a valid query in one respect: a missing part, a clause the emulator
  // does not support, or a malformed limit or field path.
  const Case cases[] = {
      {"no structuredQuery", json::object()},
      {"no from", {{"structuredQuery", json::object()}}},
      {"two collections",
       {{"structuredQuery", {{"from", {{{"collectionId", "a"}}, {{"collectionId", "b"}}}}}}}},
      {"where", {{"structuredQuery", {{"from", from}, {"where", json::object()}}}}},
      {"orderBy", {{"structuredQuery", {{"from", from}, {"orderBy", json::array()}}}}},
      {"negative limit", {{"structuredQuery", {{"from", from}, {"limit", -1}}}}},
      {"limit as text", {{"structuredQuery", {{"from", from}, {"limit", "ten"}}}}},
      {"all descendants",
       {{"structuredQuery", {{"from", {{{"collectionId", "a"}, {"allDescendants", true}}}}}}}},
      {"bad field path",
       {{"structuredQuery",
         {{"from", from}, {"select", {{"fields", {{{"fieldPath", "a..b"}}}}}}}}}},
  };
  for (const auto& c : cases) {
    // Posted directly rather than through run_query so bodies without a structuredQuery can be
    // sent as they are.
    Reply reply = client_.post(firestore_path(parent) + ":runQuery", c.body, user_.id_token);
    EXPECT_EQ(reply.status, 400) << c.name << ": " << reply.text;
    EXPECT_EQ(reply.error_status(), "INVALID_ARGUMENT") << c.name;
  }
}

TEST_F(FirestoreTest, ListPagesThroughFiveThousandDocumentsWithAMask) {
  const int count = 5000;
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    char id[16];
    // Because 7919 shares no factor with 5000, each id from 0 to 4999 appears once; i = 1 writes
    // rec02919. The fixed five-digit width makes string order equal numeric order, so sorting ids
    // gives the expected list order.
    std::snprintf(id, sizeof id, "rec%05d", (i * 7919) % count);  // written out of order
    ids.push_back(id);
    json fields = record(i);
    // A bulky second field, so the mask visibly trims each document down to bib.
    fields["ignored"] = {{"stringValue", std::string(50, 'x')}};
    ASSERT_EQ(client_.create(session(user_), id, fields).status, 200);
  }
  std::sort(ids.begin(), ids.end());

  std::vector<std::string> seen;
  std::string token;
  int pages = 0;
  // Follows nextPageToken until it is absent, when value() yields ""; the 100-page bound stops the
  // loop should tokens never run out.
  do {
    std::string path = firestore_path(session(user_)) + "?pageSize=300&mask.fieldPaths=bib" +
                       (token.empty() ? "" : "&pageToken=" + token);
    Reply page = client_.get(path, user_.id_token);
    ASSERT_EQ(page.status, 200) << page.text;
    // No page may exceed the requested 300 documents.
    ASSERT_LE(page.json["documents"].size(), 300u);
    for (const auto& document : page.json["documents"]) {
      ASSERT_EQ(document["fields"].size(), 1u);
      ASSERT_TRUE(document["fields"].contains("bib"));
    }
    auto page_ids = ids_of(page.json["documents"]);
    seen.insert(seen.end(), page_ids.begin(), page_ids.end());
    token = page.json.value("nextPageToken", "");
    ++pages;
  } while (!token.empty() && pages < 100);
  EXPECT_EQ(pages, 17);  // 16 full pages and 200 more
  // The concatenated pages must equal the sorted ids exactly: ascending order with no document
  // missed or repeated across page boundaries.
  EXPECT_EQ(seen, ids);
}

TEST_F(FirestoreTest, ListResumesAfterTheLastDocumentWhileOthersAreInserted) {
  for (const std::string id : {"b", "d", "f", "h"}) {
    ASSERT_EQ(client_.create(session(user_), id, record(1)).status, 200);
  }
  std::string base = firestore_path(session(user_)) + "?pageSize=2";
  // Two documents per page: the first page is b and d.
  Reply first = client_.get(base, user_.id_token);
  ASSERT_EQ(ids_of(first.json["documents"]), (std::vector<std::string>{"b", "d"}));
  // One insert before the cursor, one after it.
  ASSERT_EQ(client_.create(session(user_), "a", record(1)).status, 200);
  ASSERT_EQ(client_.create(session(user_), "e", record(1)).status, 200);
  Reply second = client_.get(base + "&pageToken=" + first.json["nextPageToken"].get<std::string>(),
                             user_.id_token);
  ASSERT_EQ(second.status, 200);
  // The cursor resumes after d by id, not by position: with a inserted the list is a, b, d, e, f,
  // h, and an offset of 2 would give d and e, whereas the answer is e and f, with a skipped and e
  // included.
  EXPECT_EQ(ids_of(second.json["documents"]), (std::vector<std::string>{"e", "f"}));
  Reply third = client_.get(base + "&pageToken=" + second.json["nextPageToken"].get<std::string>(),
                            user_.id_token);
  EXPECT_EQ(ids_of(third.json["documents"]), (std::vector<std::string>{"h"}));
  // The last page carries no token, which ends the paging.
  EXPECT_FALSE(third.json.contains("nextPageToken"));

  // An empty collection lists as {}; a page token that we never gave is refused.
  Reply empty = client_.get(firestore_path(session(user_, 99)), user_.id_token);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.json, json::object());
  // The page token decodes to "!!", which the server never issued, and is refused with 400; a
  // negative pageSize is refused likewise.
  EXPECT_EQ(client_.get(base + "&pageToken=%21%21", user_.id_token).status, 400);
  EXPECT_EQ(client_.get(firestore_path(session(user_)) + "?pageSize=-1", user_.id_token).status,
            400);
}

TEST_F(FirestoreTest, CommitDeletesOneHundredTwentyDocumentsInBatches) {
  std::vector<std::string> paths;
  for (int i = 0; i < 120; ++i) {
    // Ids r1000 to r1119 share a width, so their string order matches creation order.
    std::string id = "r" + std::to_string(1000 + i);
    paths.push_back(session(user_) + "/" + id);
    ASSERT_EQ(client_.create(session(user_), id, record(i)).status, 200);
  }
  std::size_t at = 0;
  // Deleted in batches of 50, 50 and 20; after each, the list must hold 70, 20, then 0 documents.
  // At 0 the reply has no "documents" key, so value() supplies an empty array.
  for (std::size_t batch : {50u, 50u, 20u}) {
    std::vector<std::string> part(paths.begin() + static_cast<long>(at),
                                  paths.begin() + static_cast<long>(at + batch));
    Reply reply = client_.commit_deletes(part, user_.id_token);
    ASSERT_EQ(reply.status, 200) << reply.text;
    EXPECT_EQ(reply.json["writeResults"].size(), batch);
    EXPECT_TRUE(reply.json.contains("commitTime"));
    at += batch;
    Reply left = client_.get(firestore_path(session(user_)), user_.id_token);
    EXPECT_EQ(left.json.value("documents", json::array()).size(), 120 - at);
  }
  // Deleting again: documents that are gone delete fine.
  EXPECT_EQ(client_.commit_deletes({paths[0], paths[1]}, user_.id_token).status, 200);
}

TEST_F(FirestoreTest, CommitIsAllOrNothing) {
  ASSERT_EQ(client_.create(session(user_), "mine", record(1)).status, 200);
  ASSERT_EQ(client_.create(session(other_), "theirs", record(1)).status, 200);
  // One allowed and one refused delete in the same commit: the whole commit answers 403 and the
  // allowed delete is not applied either.
  Reply refused = client_.commit_deletes({session(user_) + "/mine", session(other_) + "/theirs"},
                                         user_.id_token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(client_.get(firestore_path(session(user_) + "/mine"), user_.id_token).status, 200);

  // 500 writes is the most one commit accepts, and 501 is refused; repeating one path counts each
  // write.
  std::vector<std::string> too_many(501, session(user_) + "/mine");
  EXPECT_EQ(client_.commit_deletes(too_many, user_.id_token).status, 400);
  std::vector<std::string> most(500, session(user_) + "/mine");
  EXPECT_EQ(client_.commit_deletes(most, user_.id_token).status, 200);

  struct Case {
    const char* name;
    json body;
  };
  // Sent with the admin token so a 400 can only come from the body's shape: a non-delete write, a
  // delete that is not a name, a collection rather than a document, or writes that are not an
  // array.
  const Case cases[] = {
      {"update write", {{"writes", {{{"update", {{"name", document_name("a/b")}}}}}}}},
      {"delete not a name", {{"writes", {{{"delete", 12}}}}}},
      {"collection name", {{"writes", {{{"delete", document_name("a")}}}}}},
      {"writes not an array", {{"writes", "all"}}},
  };
  for (const auto& c : cases) {
    Reply reply = client_.post(firestore_path("") + ":commit", c.body, kAdminToken);
    EXPECT_EQ(reply.status, 400) << c.name << ": " << reply.text;
  }
}

}  // namespace
}  // namespace tessivar::emulator::testing
