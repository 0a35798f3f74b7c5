// Malformed requests, concurrent writers, persistence across restarts and the
// command line.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/cloud-emulator/tests/emulator_client.h"

namespace tessivar::emulator::testing {
namespace {

using nlohmann::json;

void expect_error_shape(const Reply& reply, int status, const std::string& context) {
  EXPECT_EQ(reply.status, status) << context << ": " << reply.text;
  ASSERT_TRUE(reply.json.is_object()) << context << ": " << reply.text;
  ASSERT_TRUE(reply.json.contains("error")) << context;
  EXPECT_EQ(reply.json["error"]["code"], status) << context;
  EXPECT_TRUE(reply.json["error"]["message"].is_string()) << context;
}

class MalformedRequestTest : public ::testing::Test {
 protected:
  EmulatorProcess emulator_;
  EmulatorClient client_{emulator_.port()};
};

TEST_F(MalformedRequestTest, BadBodiesGetInvalidArgument) {
  const std::string doc = firestore_path("timing_sessions/u/session_data_1/r1");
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
  };
  for (const auto& c : cases) {
    Reply reply = client_.post_text(c.path, c.body, "application/json", kAdminToken);
    expect_error_shape(reply, 400, c.name);
    EXPECT_EQ(reply.error_status(), "INVALID_ARGUMENT") << c.name;
  }
  EXPECT_EQ(client_.patch_text(doc, "{\"fields\":[}", kAdminToken).status, 400);
  EXPECT_EQ(client_.get(doc, kAdminToken).status, 404) << "the emulator still answers";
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
      {"POST", "/identitytoolkit.googleapis.com/v1/accounts:lookup"},
      {"POST", "/emulator/v1/nothing"},
  };
  httplib::Client raw("127.0.0.1", emulator_.port());
  httplib::Headers admin = {{"Authorization", std::string("Bearer ") + kAdminToken}};
  for (const auto& c : cases) {
    std::string method = c.method;
    httplib::Result result = method == "GET"    ? raw.Get(c.path, admin)
                             : method == "POST" ? raw.Post(c.path, admin, "{}", "application/json")
                             : method == "PUT"  ? raw.Put(c.path, admin, "{}", "application/json")
                                                : raw.Delete(c.path, admin);
    ASSERT_TRUE(result) << c.method << " " << c.path;
    Reply reply{result->status, result->body, json::parse(result->body, nullptr, false)};
    expect_error_shape(reply, 404, std::string(c.method) + " " + c.path);
  }
}

TEST_F(MalformedRequestTest, OversizedBodiesAreRefusedWithoutReadingThem) {
  std::string body =
      R"({"fields":{"a":{"stringValue":")" + std::string(11 * 1024 * 1024, 'x') + "\"}}}";
  Reply reply = client_.post_text(firestore_path("timing_sessions/u/s") + "?documentId=big", body,
                                  "application/json", kAdminToken);
  expect_error_shape(reply, 400, "11 MiB body");
  EXPECT_EQ(reply.error_status(), "INVALID_ARGUMENT");

  // Under the request limit but over Firestore's 1 MiB per document.
  std::string large =
      R"({"fields":{"a":{"stringValue":")" + std::string(1100 * 1024, 'x') + "\"}}}";
  Reply document = client_.post_text(firestore_path("timing_sessions/u/s") + "?documentId=big",
                                     large, "application/json", kAdminToken);
  expect_error_shape(document, 400, "1.1 MiB document");
  EXPECT_EQ(client_.get(firestore_path("timing_sessions/u/s/big"), kAdminToken).status, 404);
}

TEST(ConcurrencyTest, ConcurrentWritersLoseNothing) {
  EmulatorProcess emulator;
  const int writers = 8;
  const int each = 50;
  std::vector<std::thread> threads;
  std::vector<int> failures(writers, 0);
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      EmulatorClient client(emulator.port());
      for (int i = 0; i < each; ++i) {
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
  EXPECT_EQ(listed.json["documents"].size(), static_cast<std::size_t>(writers * each));
}

class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("tessivar-emulator-" + std::to_string(getpid()) + ".sqlite");
    remove_files();
  }
  void TearDown() override { remove_files(); }
  void remove_files() {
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
  EXPECT_EQ(client.get(path, user.id_token).status, 401) << "ID tokens end with their run";
  User again = client.sign_in(user.email, user.password);
  EXPECT_EQ(again.uid, user.uid);
  Reply fetched = client.get(path, again.id_token);
  ASSERT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.json, written);
  EXPECT_EQ(
      client.refresh_raw("grant_type=refresh_token&refresh_token=" + user.refresh_token).status,
      200);
  // Writes after the restart still move updateTime forward.
  Reply patched = client.patch(path, {{"fields", json::object()}}, again.id_token);
  EXPECT_GT(patched.json["updateTime"].get<std::string>(),
            written["updateTime"].get<std::string>());
}

TEST(CommandLineTest, BadArgumentsStopTheEmulatorBeforeItListens) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "70000"}, {"--port"},        {"--token-lifetime", "0"},
      {"--project", ""},   {"--colour", "x"}, {"--db", "/nonexistent-dir/x.sqlite"},
  };
  for (const auto& arguments : cases) {
    EXPECT_THROW(EmulatorProcess{arguments}, std::runtime_error) << arguments[0];
  }
}

TEST(CommandLineTest, SettingsChangeProjectKeyAndAdminToken) {
  EmulatorProcess emulator({"--project", "demo-other", "--api-key", "k2", "--admin-token", "boss"});
  EmulatorClient client(emulator.port());
  EXPECT_EQ(client.sign_up_raw({{"email", "a@example.com"}, {"password", "secret1"}}).status, 400);
  Reply signed_up = client.sign_up_raw({{"email", "a@example.com"}, {"password", "secret1"}}, "k2");
  ASSERT_EQ(signed_up.status, 200);
  std::string path = "/v1/projects/demo-other/databases/(default)/documents/a/b";
  EXPECT_EQ(client.get(path, "boss").status, 404);
  EXPECT_EQ(client.get(path, kAdminToken).status, 401);
  EXPECT_EQ(client.get(firestore_path("a/b"), "boss").status, 404) << "another project";
}

}  // namespace
}  // namespace tessivar::emulator::testing
