// The emulator's own routes: resets and fault injection.
#include <chrono>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/emulator_client.h"

namespace tessivar::emulator::testing {
namespace {

using nlohmann::json;

// Each test gets its own emulator process, plus a signed-up user whose session already holds
// document r1 with bib 1.
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = client_.sign_up();
    session_ = "timing_sessions/" + user_.uid + "/session_data_1";
    ASSERT_EQ(client_.create(session_, "r1", {{"bib", {{"integerValue", "1"}}}}).status, 200);
  }
  int read_document() {
    return client_.get(firestore_path(session_ + "/r1"), user_.id_token).status;
  }
  int sign_in() {
    return client_.sign_in_raw({{"email", user_.email}, {"password", user_.password}}).status;
  }

  EmulatorProcess emulator_;
  // Declared after emulator_, so the port is known when the client is built.
  EmulatorClient client_{emulator_.port()};
  User user_;
  std::string session_;
};

// Admin routes that wipe all documents or all accounts of the test project.
const std::string kDocumentsReset =
    std::string("/emulator/v1/projects/") + kProject + "/databases/(default)/documents";
const std::string kAccountsReset = std::string("/emulator/v1/projects/") + kProject + "/accounts";

TEST_F(AdminTest, ResettingDocumentsKeepsAccounts) {
  EXPECT_EQ(client_.del(kDocumentsReset, kAdminToken).status, 200);
  EXPECT_EQ(read_document(), 404);
  EXPECT_EQ(sign_in(), 200);
}

TEST_F(AdminTest, ResettingAccountsKeepsDocuments) {
  EXPECT_EQ(client_.del(kAccountsReset, kAdminToken).status, 200);
  // The account is gone, so the sign-in is refused with 400. The document is still readable with
  // the admin token.
  EXPECT_EQ(sign_in(), 400);
  EXPECT_EQ(client_.get(firestore_path(session_ + "/r1"), kAdminToken).status, 200);
  // The e-mail is free again.
  EXPECT_EQ(client_.sign_up_raw({{"email", user_.email}, {"password", user_.password}}).status,
            200);
}

TEST_F(AdminTest, EmulatorRoutesNeedTheAdminToken) {
  // No token, a user's ID token, and an arbitrary other string are all refused with 401.
  for (const std::string& token : {std::string(), user_.id_token, std::string("owner2")}) {
    EXPECT_EQ(client_.del(kDocumentsReset, token).status, 401);
    EXPECT_EQ(client_.del(kAccountsReset, token).status, 401);
    EXPECT_EQ(client_.post("/emulator/v1/faults", {{"failNext", 1}}, token).status, 401);
  }
  // None of the refused calls changed anything.
  EXPECT_EQ(read_document(), 200);
  EXPECT_EQ(sign_in(), 200);
  // Resets for a project other than the emulator's own answer 404.
  EXPECT_EQ(client_.del("/emulator/v1/projects/other-project/accounts", kAdminToken).status, 404);
}

TEST_F(AdminTest, InjectedFailuresHitTheNamedServiceTheGivenNumberOfTimes) {
  // Only Firestore requests use up the three failures. The sign-in below leaves the count
  // untouched.
  ASSERT_EQ(client_.set_faults({{"target", "firestore"}, {"failNext", 3}, {"status", 503}}).status,
            200);
  EXPECT_EQ(sign_in(), 200) << "auth is not a target";
  for (int i = 0; i < 3; ++i) {
    Reply failed = client_.get(firestore_path(session_ + "/r1"), user_.id_token);
    EXPECT_EQ(failed.status, 503);
    // The failure comes back in the usual error body, with the gRPC status name for 503.
    EXPECT_EQ(failed.error_status(), "UNAVAILABLE");
    EXPECT_EQ(failed.json["error"]["code"], 503);
  }
  EXPECT_EQ(read_document(), 200);

  json too_many = {{"error", {{"code", 400}, {"message", "TOO_MANY_ATTEMPTS_TRY_LATER : wait"}}}};
  // An auth fault can carry its own body, which comes back exactly as given.
  ASSERT_EQ(
      client_.set_faults({{"target", "auth"}, {"failNext", 1}, {"status", 400}, {"body", too_many}})
          .status,
      200);
  EXPECT_EQ(read_document(), 200) << "Firestore is not a target";
  Reply refused = client_.sign_in_raw({{"email", user_.email}, {"password", user_.password}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, too_many);
  EXPECT_EQ(sign_in(), 200);

  // Target "all" shares one count: the read takes the first failure and the sign-in the second.
  ASSERT_EQ(client_.set_faults({{"target", "all"}, {"failNext", 2}, {"status", 500}}).status, 200);
  EXPECT_EQ(read_document(), 500);
  EXPECT_EQ(sign_in(), 500);
  EXPECT_EQ(read_document(), 200);
  EXPECT_EQ(sign_in(), 200);
}

TEST_F(AdminTest, AdminRequestsAreNeitherFailedNorDelayedNorCounted) {
  // One pending failure and a one-minute delay. Admin-token requests must pass at once without
  // using up the failure.
  ASSERT_EQ(client_.set_faults({{"target", "all"}, {"failNext", 1}, {"delayMs", 60000}}).status,
            200);
  EXPECT_EQ(client_.get(firestore_path(session_ + "/r1"), kAdminToken).status, 200);
  EXPECT_EQ(client_.create(session_, "r2", json::object()).status, 200);
  EXPECT_EQ(client_.disable(user_.uid).status, 200);
  // Changing only the delay leaves failNext as it was.
  ASSERT_EQ(client_.set_faults({{"target", "all"}, {"delayMs", 0}}).status, 200);
  // With no status given, the failure defaults to 503.
  EXPECT_EQ(read_document(), 503) << "the one failure is still pending";
  EXPECT_EQ(read_document(), 200);
}

TEST_F(AdminTest, ClearingFaultsEndsPendingFailuresAndDelays) {
  // With no target named, Firestore reads still fail.
  ASSERT_EQ(client_.set_faults({{"failNext", 100}, {"status", 429}}).status, 200);
  EXPECT_EQ(read_document(), 429);
  // Clearing drops the 99 failures still pending.
  EXPECT_EQ(client_.del("/emulator/v1/faults", kAdminToken).status, 200);
  EXPECT_EQ(read_document(), 200);
}

TEST_F(AdminTest, DelayedAnswersStillArriveWhole) {
  const auto delay = std::chrono::milliseconds(300);
  ASSERT_EQ(client_.set_faults({{"target", "firestore"}, {"delayMs", delay.count()}}).status, 200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_document(), 200);
  // A lower bound only: the emulator waits at least that long before answering.
  EXPECT_GE(std::chrono::steady_clock::now() - start, delay);
  ASSERT_EQ(client_.set_faults({{"target", "firestore"}, {"delayMs", 0}}).status, 200);
  EXPECT_EQ(read_document(), 200);
}

TEST_F(AdminTest, BadFaultSettingsAreRefused) {
  // An unknown target, a negative count, a success status, a count sent as a string, a one-hour
  // delay, no settings at all, and a key with the wrong case must each be refused.
  const json cases[] = {
      {{"target", "storage"}, {"failNext", 1}},
      {{"failNext", -1}},
      {{"failNext", 1}, {"status", 200}},
      {{"failNext", "1"}},
      {{"delayMs", 3600000}},
      json::object(),
      {{"failnext", 1}},
  };
  for (const auto& settings : cases) {
    Reply reply = client_.set_faults(settings);
    EXPECT_EQ(reply.status, 400) << settings.dump();
    EXPECT_EQ(reply.error_status(), "INVALID_ARGUMENT") << settings.dump();
  }
  // No refused setting took effect.
  EXPECT_EQ(read_document(), 200);
}

}  // namespace
}  // namespace tessivar::emulator::testing
