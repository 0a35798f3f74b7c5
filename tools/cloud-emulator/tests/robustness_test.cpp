// Malformed requests, concurrent writers, persistence across restarts and the
// command line.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/cloud-emulator/crypto.h"
#include "tools/cloud-emulator/password_hash.h"
#include "tools/cloud-emulator/sqlite_database.h"
#include "tools/cloud-emulator/tests/emulator_client.h"
#include "tools/cloud-emulator/tests/raw_connection.h"

namespace tessivar::emulator::testing {
namespace {

using nlohmann::json;

// Checks the status and the error envelope {"error":{"code":status,"message":string}}. The ASSERTs
// return only from this helper, so a failed case still lets the caller's loop go on to the next
// case.
void expect_error_shape(const Reply& reply, int status, const std::string& context) {
  EXPECT_EQ(reply.status, status) << context << ": " << reply.text;
  ASSERT_TRUE(reply.json.is_object()) << context << ": " << reply.text;
  ASSERT_TRUE(reply.json.contains("error")) << context;
  EXPECT_EQ(reply.json["error"]["code"], status) << context;
  EXPECT_TRUE(reply.json["error"]["message"].is_string()) << context;
}

// Each test gets its own emulator process; client_ is declared after emulator_, so the port exists
// when the client is built.
class MalformedRequestTest : public ::testing::Test {
 protected:
  EmulatorProcess emulator_;
  EmulatorClient client_{emulator_.port()};
};

TEST_F(MalformedRequestTest, BadBodiesGetInvalidArgument) {
  const std::string doc = firestore_path("timing_sessions/u/session_data_1/r1");
  // 400,000 bytes of bracket nesting; the cases using it expect a 400 answer, not a dropped
  // connection.
  const std::string deep_array = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* name;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"create, not JSON", firestore_path("timing_sessions/u/s") + "?documentId=a", "{\"fields\":"},
      {"create, an array", firestore_path("timing_sessions/u/s") + "?documentId=a", "[]"},
      {"create, unknown member", firestore_path("timing_sessions/u/s") + "?documentId=a",
       R"({"fieldz":{}})"},
      {"create, deeply nested", firestore_path("timing_sessions/u/s") + "?documentId=a",
       R"({"fields":{"a":)" + deep_array + "}}"},
      {"create, bad id", firestore_path("timing_sessions/u/s") + "?documentId=__x__", "{}"},
      {"create, invalid UTF-8", firestore_path("timing_sessions/u/s") + "?documentId=a",
       "{\"fields\":{\"a\":{\"stringValue\":\"\xff\xfe\"}}}"},
      {"runQuery, not JSON", firestore_path("timing_sessions/u") + ":runQuery", "nonsense"},
      {"runQuery, a string", firestore_path("timing_sessions/u") + ":runQuery", "\"q\""},
      {"commit, deeply nested", firestore_path("") + ":commit", deep_array},
      {"sign-up, wrong type",
       std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=") + kApiKey,
       R"({"email":5,"password":"secret1"})"},
      {"sign-in, not JSON",
       std::string("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=") + kApiKey,
       "{"},
      {"token, 2,001 form fields",
       std::string("/securetoken.googleapis.com/v1/token?key=") + kApiKey,
       [] {
         // 2,001 empty fields make 6,003 bytes, far under the 64 KiB token-route limit checked
         // below, so the refusal has to come from the field count, not the size.
         std::string form;
         for (int i = 0; i < 2001; ++i) {
           form += "a=&";
         }
         return form;
       }()},
  };
  for (const auto& c : cases) {
    // The admin token is sent with every case so that authorization cannot be what rejects the
    // body.
    Reply reply = client_.post_text(c.path, c.body, "application/json", kAdminToken);
    expect_error_shape(reply, 400, c.name);
    EXPECT_EQ(reply.error_status(), "INVALID_ARGUMENT") << c.name;
  }
  EXPECT_EQ(client_.patch_text(doc, "{\"fields\":[}", kAdminToken).status, 400);
  // A 404 shows that the malformed PATCH stored nothing and that the emulator still answers after
  // all the bad bodies.
  EXPECT_EQ(client_.get(doc, kAdminToken).status, 404) << "the emulator still answers";
}

TEST_F(MalformedRequestTest, IllTypedFieldsGetInvalidArgumentWithAMessage) {
  const std::string query = firestore_path("timing_sessions/u") + ":runQuery";
  const std::string sign_up =
      std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=") + kApiKey;
  const std::string update =
      std::string("/identitytoolkit.googleapis.com/v1/projects/") + kProject + "/accounts:update";
  // Wraps one from entry in a query body: from({{"collectionId","a"}}) gives
  // {"structuredQuery":{"from":[{"collectionId":"a"}]}}.
  auto from = [](const json& entry) {
    return json{{"structuredQuery", {{"from", json::array({entry})}}}}.dump();
  };
  struct Case {
    const char* name;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"allDescendants a string", query,
       from({{"collectionId", "session_data_1"}, {"allDescendants", "yes"}})},
      {"allDescendants a number", query,
       from({{"collectionId", "session_data_1"}, {"allDescendants", 1}})},
      {"allDescendants an object", query,
       from({{"collectionId", "session_data_1"}, {"allDescendants", json::object()}})},
      {"collectionId a number", query, from({{"collectionId", 5}})},
      {"from an object", query, R"({"structuredQuery":{"from":{"collectionId":"a"}}})"},
      {"structuredQuery a string", query, R"({"structuredQuery":"x"})"},
      {"limit a string", query,
       R"({"structuredQuery":{"from":[{"collectionId":"a"}],"limit":"many"}})"},
      {"limit a boolean", query,
       R"({"structuredQuery":{"from":[{"collectionId":"a"}],"limit":true}})"},
      {"select an array", query,
       R"({"structuredQuery":{"from":[{"collectionId":"a"}],"select":[]}})"},
      {"select.fields an object", query,
       R"({"structuredQuery":{"from":[{"collectionId":"a"}],"select":{"fields":{}}}})"},
      {"fieldPath a number", query,
       R"({"structuredQuery":{"from":[{"collectionId":"a"}],"select":{"fields":[{"fieldPath":1}]}}})"},
      {"writes a string", firestore_path("") + ":commit", R"({"writes":"x"})"},
      {"delete a number", firestore_path("") + ":commit", R"({"writes":[{"delete":5}]})"},
      {"password a number", sign_up, R"({"email":"a@example.com","password":123456})"},
      {"email an array", sign_up, R"({"email":[],"password":"secret1"})"},
      {"disableUser a string", update, R"({"localId":"x","disableUser":"yes"})"},
      {"validSince a word", update, R"({"localId":"x","validSince":"soon"})"},
      {"validSince negative", update, R"({"localId":"x","validSince":"-1"})"},
      {"validSince a float", update, R"({"localId":"x","validSince":1.5})"},
      {"localId a number", update, R"({"localId":5})"},
      {"fault target a number", "/emulator/v1/faults", R"({"target":5,"failNext":1})"},
      {"failNext a string", "/emulator/v1/faults", R"({"failNext":"1"})"},
      {"delayMs a float", "/emulator/v1/faults", R"({"delayMs":1.5})"},
  };
  for (const auto& c : cases) {
    Reply reply = client_.post_text(c.path, c.body, "application/json", kAdminToken);
    expect_error_shape(reply, 400, c.name);
    // Beyond the error shape, each rejection must say what was wrong.
    EXPECT_FALSE(reply.error_message().empty()) << c.name;
  }
  // null is the default value (false), as proto3 JSON reads it.
  Reply null_flag = client_.post_text(
      query, from({{"collectionId", "session_data_1"}, {"allDescendants", nullptr}}),
      "application/json", kAdminToken);
  EXPECT_EQ(null_flag.status, 200) << null_flag.text;
}

TEST_F(MalformedRequestTest, EmailsOfAnyLengthAreCheckedWithoutCrashing) {
  // 254 minus the 12 characters of "@example.com" leaves 242, so local_254 plus the domain is
  // exactly 254 characters and the next case, one "a" longer, is 255.
  const std::string local_254 = std::string(254 - std::string("@example.com").size(), 'a');
  struct Case {
    const char* name;
    std::string email;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "op@example.com", true},
      {"no dot in the domain", "op@localhost", true},
      {"254 characters", local_254 + "@example.com", true},
      {"255 characters", "a" + local_254 + "@example.com", false},
      {"50,000 characters", std::string(50000, 'a') + "@example.com", false},
      {"50,000 characters of domain", "a@" + std::string(50000, 'b'), false},
      {"no local part", "@example.com", false},
      {"no domain", "op@", false},
      {"two at signs", "op@ex@ample.com", false},
      {"a space", "o p@example.com", false},
      {"domain starts with a dot", "op@.example.com", false},
      {"domain ends with a dot", "op@example.com.", false},
      {"empty label", "op@example..com", false},
  };
  for (const auto& c : cases) {
    json credentials = {{"email", c.email}, {"password", "secret1"}};
    // Both routes are tried for each address; for a valid one, sign-in succeeds because sign-up
    // has just created the account with that password.
    Reply up = client_.sign_up_raw(credentials);
    Reply in = client_.sign_in_raw(credentials);
    if (c.valid) {
      EXPECT_EQ(up.status, 200) << c.name << ": " << up.text;
      EXPECT_EQ(in.status, 200) << c.name << ": " << in.text;
    } else {
      // Sign-in must reject a bad address with INVALID_EMAIL just as sign-up does.
      for (const Reply* reply : {&up, &in}) {
        EXPECT_EQ(reply->status, 400) << c.name << ": " << reply->text;
        EXPECT_EQ(reply->error_message(), "INVALID_EMAIL") << c.name;
      }
    }
  }
}

TEST_F(MalformedRequestTest, FormBodiesOverEightKibibytesAreReadLikeSmallOnes) {
  // 9,216 bytes of token plus the 39-byte prefix exceed 8 KiB but stay under the 64 KiB route
  // limit, so the body is read in full and the token judged as usual.
  const std::string token = std::string(9 * 1024, 'x');
  Reply reply = client_.refresh_raw("grant_type=refresh_token&refresh_token=" + token);
  EXPECT_EQ(reply.status, 400) << reply.text;
  EXPECT_EQ(reply.error_message(), "INVALID_REFRESH_TOKEN");
}

TEST_F(MalformedRequestTest, UnknownRoutesAndMethodsGetNotFound) {
  struct Case {
    const char* method;
    std::string path;
  };
  const Case cases[] = {
      {"GET", "/"},
      {"GET", "/v1/"},
      {"GET", "/v1/projects/demo-tessivar"},
      {"GET", "/v1/projects/other/databases/(default)/documents/a/b"},
      {"GET", "/v1/projects/demo-tessivar/databases/named/documents/a/b"},
      {"GET", firestore_path("")},
      {"POST", firestore_path("") + ":batchGet"},
      {"POST", firestore_path("a/b") + ":commit"},
      {"PUT", firestore_path("a/b")},
      {"DELETE", firestore_path("a")},
      {"GET", "/identitytoolkit.googleapis.com/v1/accounts:signUp"},
      {"POST", "/identitytoolkit.googleapis.com/v1/accounts:delete"},
      {"POST", "/emulator/v1/nothing"},
  };
  // A bare httplib client is used because each case picks its own method, including PUT and
  // DELETE.
  httplib::Client raw("127.0.0.1", emulator_.port());
  httplib::Headers admin = {{"Authorization", std::string("Bearer ") + kAdminToken}};
  for (const auto& c : cases) {
    std::string method = c.method;
    // Any method other than GET, POST or PUT falls through to DELETE.
    httplib::Result result = method == "GET"    ? raw.Get(c.path, admin)
                             : method == "POST" ? raw.Post(c.path, admin, "{}", "application/json")
                             : method == "PUT"  ? raw.Put(c.path, admin, "{}", "application/json")
                                                : raw.Delete(c.path, admin);
    ASSERT_TRUE(result) << c.method << " " << c.path;
    // Parsing without exceptions turns a non-JSON body into a discarded value, which then fails
    // the is_object check in expect_error_shape.
    Reply reply{result->status, result->body, json::parse(result->body, nullptr, false)};
    expect_error_shape(reply, 404, std::string(c.method) + " " + c.path);
  }
}

// Each route's limit is looked at when the head arrives, before a byte of
// the body is read: 8 MiB form bodies to the token route or the channel once
// cost 470 MB each to decode.
TEST_F(MalformedRequestTest, OversizedBodiesAreRefusedWithoutReadingThem) {
  // length is the Content-Length that is declared but never sent; limit is the figure the error
  // message has to name.
  struct Case {
    const char* name;
    std::string target;
    std::size_t length;
    std::size_t limit;
  };
  const std::string channel =
      "/google.firestore.v1.Firestore/Listen/channel?VER=8&database=projects%2F" +
      std::string(kProject) + "%2Fdatabases%2F(default)";
  const Case cases[] = {
      {"token, over 64 KiB", std::string("/securetoken.googleapis.com/v1/token?key=") + kApiKey,
       64 * 1024 + 1, 64 * 1024},
      {"sign-in, 8 MiB",
       std::string("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=") + kApiKey,
       8 * 1024 * 1024, 64 * 1024},
      {"channel handshake, over 1 MiB", channel, 1024 * 1024 + 1, 1024 * 1024},
      {"channel forward, 8 MiB", channel + "&SID=unknown&RID=2", 8 * 1024 * 1024, 1024 * 1024},
      {"document, over 10 MiB", firestore_path("timing_sessions/u/s") + "?documentId=big",
       10 * 1024 * 1024 + 1, 10 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    // Only the head is sent, with no body bytes, so a server that waited for the body would never
    // answer, the read would run its full 5 seconds and the status-line check would fail.
    RawConnection connection(emulator_.port());
    connection.send("POST " + c.target +
                    " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) +
                    "\r\nAuthorization: Bearer " + kAdminToken + "\r\n\r\n");
    const std::string answer = connection.read_until_closed(std::chrono::seconds(5));
    // The status line is everything before the first CRLF; the JSON body starts after the blank
    // line.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 413 Payload Too Large") << c.name;
    const json error = json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(error["error"]["code"], 413) << c.name << ": " << answer;
    EXPECT_EQ(error["error"]["message"],
              "Request payload size exceeds the limit: " + std::to_string(c.limit) + " bytes.")
        << c.name;
  }

  // Just under the limit, a body is read and answered as usual.
  Reply token = client_.refresh_raw("grant_type=refresh_token&refresh_token=" +
                                    std::string(64 * 1024 - 40, 'x'));
  // The body is the 39-byte prefix plus 65,496 bytes, 65,535 in all, one byte under 64 KiB, so it
  // is read and the token refused as unknown.
  EXPECT_EQ(token.status, 400) << token.text;
  EXPECT_EQ(token.error_message(), "INVALID_REFRESH_TOKEN");

  // Under the request limit but over Firestore's 1 MiB per document.
  std::string large =
      R"({"fields":{"a":{"stringValue":")" + std::string(1100 * 1024, 'x') + "\"}}}";
  // The body is about 1.1 MiB, under the 10 MiB request limit, so the per-document check has to be
  // the one that refuses it.
  Reply document = client_.post_text(firestore_path("timing_sessions/u/s") + "?documentId=big",
                                     large, "application/json", kAdminToken);
  expect_error_shape(document, 400, "1.1 MiB document");
  // A 404 confirms the refused document was not stored.
  EXPECT_EQ(client_.get(firestore_path("timing_sessions/u/s/big"), kAdminToken).status, 404);
}

// Eight threads each create 50 documents in one collection; every create must succeed and one
// listing must then hold all 400.
TEST(ConcurrencyTest, ConcurrentWritersLoseNothing) {
  EmulatorProcess emulator;
  const int writers = 8;
  const int each = 50;
  std::vector<std::thread> threads;
  // One counter per writer, so no two threads write to the same element.
  std::vector<int> failures(writers, 0);
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      // Each thread has its own client, so no connection is shared across threads.
      EmulatorClient client(emulator.port());
      for (int i = 0; i < each; ++i) {
        // Ids such as "w3-17" are unique across writers, so no create meets an existing document.
        std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        if (client.create("timing_sessions/u/session_data_1", id, json::object()).status != 200) {
          ++failures[w];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int w = 0; w < writers; ++w) {
    EXPECT_EQ(failures[w], 0) << "writer " << w;
  }
  EmulatorClient client(emulator.port());
  Reply listed = client.get(firestore_path("timing_sessions/u/session_data_1"), kAdminToken);
  // 8 × 50 = 400 documents are expected in this one listing.
  EXPECT_EQ(listed.json["documents"].size(), static_cast<std::size_t>(writers * each));
}

// 64 peers that send a header line every 2 s once held every worker, and
// every other request timed out.
TEST(ConcurrencyTest, PeersThatTrickleHeadersDoNotHoldUpOthers) {
  EmulatorProcess emulator;
  // The connections stay open to the end of the test, since the vector owns them.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(emulator.port()));
    // A request line and one header with no blank line after them leave each head unfinished.
    ASSERT_TRUE(slow.back()->send("POST /v1/projects HTTP/1.1\r\nHost: x\r\n"));
  }
  httplib::Client client("127.0.0.1", emulator.port());
  // A reply taking longer than 3 seconds fails the round.
  client.set_read_timeout(3, 0);
  // In each round every slow peer sends one more header, then a normal GET must still get its 404
  // in time; the 2-second sleep keeps the peers trickling.
  for (int round = 0; round < 2; ++round) {
    for (auto& connection : slow) {
      connection->send("X-Trickle: " + std::to_string(round) + "\r\n");
    }
    auto result = client.Get(firestore_path("timing_sessions/u/s/r"),
                             {{"Authorization", std::string("Bearer ") + kAdminToken}});
    ASSERT_TRUE(result) << "round " << round << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 404);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    file_ = std::filesystem::temp_directory_path() /
            ("tessivar-emulator-" + std::to_string(getpid()) + ".sqlite");
    remove_files();
  }
  void TearDown() override { remove_files(); }
  void remove_files() {
    // Removes the SQLite journal files as well, both before a test, which clears any leftovers,
    // and after it.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(file_.string() + suffix);
    }
  }
  std::filesystem::path file_;
};

TEST_F(PersistenceTest, AccountsAndDocumentsOutliveARestart) {
  User user;
  json written;
  {
    EmulatorProcess emulator({"--db", file_.string()});
    EmulatorClient client(emulator.port());
    user = client.sign_up();
    written = client
                  .create("timing_sessions/" + user.uid + "/session_data_3", "r1",
                          {{"bib", {{"integerValue", "3"}}}})
                  .json;
    ASSERT_TRUE(written.contains("updateTime"));
    EXPECT_EQ(emulator.stop(), 0);
  }
  EmulatorProcess emulator({"--db", file_.string()});
  EmulatorClient client(emulator.port());
  std::string path = firestore_path("timing_sessions/" + user.uid + "/session_data_3/r1");
  // An ID token from the first run is refused with 401 after the restart.
  EXPECT_EQ(client.get(path, user.id_token).status, 401) << "ID tokens end with their run";
  User again = client.sign_in(user.email, user.password);
  EXPECT_EQ(again.uid, user.uid);
  Reply fetched = client.get(path, again.id_token);
  ASSERT_EQ(fetched.status, 200);
  // The fetched document must equal the created one exactly, updateTime included.
  EXPECT_EQ(fetched.json, written);
  EXPECT_EQ(
      client.refresh_raw("grant_type=refresh_token&refresh_token=" + user.refresh_token).status,
      200);
  // Writes after the restart still move updateTime forward.
  Reply patched = client.patch(path, {{"fields", json::object()}}, again.id_token);
  // The timestamps are compared as strings.
  EXPECT_GT(patched.json["updateTime"].get<std::string>(),
            written["updateTime"].get<std::string>());
}

// The tables as they were before sign-in times were kept and refresh tokens
// could be revoked: the accounts and tokens serve on, the tokens counting as
// issued at an unknown time, before any validSince.
TEST_F(PersistenceTest, AFileOfTheFormerAccountTablesIsTakenOn) {
  {
    // Builds the older schema by hand; the database closes at the end of the block, before the
    // emulator opens the file.
    SqliteDatabase db(file_.string());
    db.execute(
        "CREATE TABLE accounts (project TEXT NOT NULL, local_id TEXT NOT NULL,"
        " email TEXT NOT NULL, password_hash TEXT NOT NULL, disabled INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY (project, local_id), UNIQUE (project, email))");
    db.execute(
        "CREATE TABLE refresh_tokens (token_sha256 TEXT PRIMARY KEY, project TEXT NOT NULL,"
        " local_id TEXT NOT NULL)");
    Statement account(db, "INSERT INTO accounts VALUES (?1, 'old-uid', 'old@example.com', ?2, 0)");
    // The password is hashed with the same hash_password, and the token row holds sha256_hex of
    // the token, so the plain strings work as credentials.
    account.bind(1, std::string_view(kProject)).bind(2, hash_password("old-password"));
    account.step();
    Statement token(db, "INSERT INTO refresh_tokens VALUES (?1, ?2, 'old-uid')");
    token.bind(1, sha256_hex("old-refresh-token")).bind(2, std::string_view(kProject));
    token.step();
  }
  using namespace std::chrono;
  // Taken before the emulator starts: the sign-in times missing from the old table must be filled
  // with a time no earlier than this.
  const auto opened = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EmulatorProcess emulator({"--db", file_.string()});
  EmulatorClient client(emulator.port());
  User user = client.sign_in("old@example.com", "old-password");
  EXPECT_EQ(user.uid, "old-uid");
  const json found = client.lookup_raw({{"idToken", user.id_token}}).json["users"][0];
  // The defaults "0" and 0 make a missing field fail these checks instead of throwing.
  EXPECT_GE(std::stoll(found.value("createdAt", "0")), opened) << found.dump();
  EXPECT_GE(found.value("passwordUpdatedAt", std::int64_t{0}), opened) << found.dump();
  EXPECT_EQ(client.refresh_raw("grant_type=refresh_token&refresh_token=old-refresh-token").status,
            200);
  // Once any validSince is set, the old token, counted as issued at an unknown earlier time, must
  // be refused.
  EXPECT_EQ(client.revoke_refresh_tokens("old-uid", 1).status, 200);
  EXPECT_EQ(client.refresh_raw("grant_type=refresh_token&refresh_token=old-refresh-token")
                .error_message(),
            "TOKEN_EXPIRED");
}

TEST_F(PersistenceTest, RefreshTokensUnusedForTheirLifetimeExpireAndTheirRowsGo) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  const std::string refresh = "grant_type=refresh_token&refresh_token=";
  {
    // Refresh tokens here live 3 seconds, and a use starts that time again.
    EmulatorProcess emulator({"--db", file_.string(), "--refresh-token-lifetime", "3"});
    EmulatorClient client(emulator.port());
    const auto signed_up = Clock::now();
    User user = client.sign_up();
    std::vector<std::string> unused;
    // Four more tokens that are never used.
    for (int i = 0; i < 4; ++i) {
      unused.push_back(client.sign_in(user.email, user.password).refresh_token);
    }
    const auto last_sign_in = Clock::now();
    // Used halfway through its life, the first token lives on.
    std::this_thread::sleep_until(signed_up + 1500ms);
    ASSERT_EQ(client.refresh_raw(refresh + user.refresh_token).status, 200);
    std::this_thread::sleep_until(last_sign_in + 3300ms);
    ASSERT_LT(Clock::now(), signed_up + 4500ms) << "too slow to tell the tokens apart";
    EXPECT_EQ(client.refresh_raw(refresh + unused.front()).error_message(),
              "INVALID_REFRESH_TOKEN");
    EXPECT_EQ(client.refresh_raw(refresh + user.refresh_token).status, 200)
        << "three seconds after it was issued, but not after it was used";
    // The next sign-in prunes the rows of the expired ones.
    client.sign_in(user.email, user.password);
    EXPECT_EQ(emulator.stop(), 0);
  }
  SqliteDatabase db(file_.string());
  Statement count(db, "SELECT COUNT(*) FROM refresh_tokens");
  ASSERT_TRUE(count.step());
  // Of the six rows, the four unused ones are gone, leaving the token used above and the one from
  // the last sign-in.
  EXPECT_EQ(count.integer(0), 2) << "the one in use and the newest";
}

// Each argument list must make the EmulatorProcess constructor throw; 70000 is outside the port
// range.
TEST(CommandLineTest, BadArgumentsStopTheEmulatorBeforeItListens) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "70000"},
      {"--port"},
      {"--token-lifetime", "0"},
      {"--refresh-token-lifetime", "0"},
      {"--project", ""},
      {"--colour", "x"},
      {"--db", "/nonexistent-dir/x.sqlite"},
  };
  for (const auto& arguments : cases) {
    // The braces build a temporary inside the macro, so each process is made and destroyed within
    // its own check.
    EXPECT_THROW(EmulatorProcess{arguments}, std::runtime_error) << arguments[0];
  }
}

TEST(CommandLineTest, SettingsChangeProjectKeyAndAdminToken) {
  EmulatorProcess emulator({"--project", "demo-other", "--api-key", "k2", "--admin-token", "boss"});
  EmulatorClient client(emulator.port());
  // Without a key argument the client sends the default key, which the emulator now refuses.
  EXPECT_EQ(client.sign_up_raw({{"email", "a@example.com"}, {"password", "secret1"}}).status, 400);
  Reply signed_up = client.sign_up_raw({{"email", "a@example.com"}, {"password", "secret1"}}, "k2");
  ASSERT_EQ(signed_up.status, 200);
  std::string path = "/v1/projects/demo-other/databases/(default)/documents/a/b";
  // "boss" is accepted as admin and the missing document gives 404, while the default token is
  // refused with 401.
  EXPECT_EQ(client.get(path, "boss").status, 404);
  EXPECT_EQ(client.get(path, kAdminToken).status, 401);
  // firestore_path names the default project, not demo-other, so the route is unknown and answers
  // 404.
  EXPECT_EQ(client.get(firestore_path("a/b"), "boss").status, 404) << "another project";
}

}  // namespace
}  // namespace tessivar::emulator::testing
