// The cloud database from the app side through the messenger to the
// emulator: snapshot streams, cancel, reads with a limit, batches of deletes.
#include <gtest/gtest.h>

#include <set>

#include "platform/plugins/cloud_firestore/firebase_firestore.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/tests/emulator_support.h"

namespace tessivar::plugins {
namespace {

using testing::waitFor;

constexpr const char* kPassword = "correct horse";

// A timing record with a fixed bib, channel and command; only inSqn and time vary, so tests can
// tell versions of a document apart.
cloud::FieldMap record(std::int64_t inSqn, std::int64_t time) {
  return {{"msgCmd", std::int64_t{0}},
          {"bib", std::int64_t{7}},
          {"chN", std::int64_t{1}},
          {"inSqn", inSqn},
          {"time", time}};
}

// SetUp builds the native sides, initialises the default app and signs in a newly signed-up user.
// Each test therefore runs as its own user, and its session collections start empty.
class FirestorePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> url = testing::emulatorUrl();
    if (!url) {
      GTEST_SKIP() << testing::kNoEmulator;
    }
    admin_.emplace(*loop_, *transport_, *url);
    native_ = std::make_unique<testing::NativeSides>(
        messenger_.handle(), *loop_, *transport_, testing::emulatorEndpoints(*url), credentials_);
    std::optional<CloudApp> app = testing::initializeAndWait(
        *loop_, engine::MessengerClient(messenger_.handle()), testing::buildOptions());
    ASSERT_TRUE(app);
    app_.emplace(*app);
    user_ = admin_->signUp(kPassword);
    std::optional<PluginError> error;
    bool signedIn = false;
    FirebaseAuth::instanceFor(*app_).signInWithEmailAndPassword(
        user_.email, kPassword, [&](AuthUser) { signedIn = true; },
        [&](const PluginError& e) { error = e; });
    ASSERT_TRUE(waitFor(*loop_, [&] { return signedIn || error; }));
    // If signedIn is false, the wait above ended because error was set, so error->text() is
    // evaluated only when there is an error.
    ASSERT_TRUE(signedIn) << error->text();
  }

  FirebaseFirestore db() const { return FirebaseFirestore::instanceFor(*app_); }
  // Gives timing_sessions/<uid>/session_data_<number>; tests use their own numbers.
  CollectionReference session(int number) const {
    return db()
        .collection("timing_sessions")
        .doc(user_.uid)
        .collection("session_data_" + std::to_string(number));
  }
  std::string sessionPath(int number) const { return session(number).path(); }

  struct Read {
    std::optional<QuerySnapshot> snapshot;
    std::optional<PluginError> error;
  };
  // Runs the loop until either callback fires; the callbacks hold read by reference, which is
  // valid only during this wait.
  Read get(const Query& query) {
    Read read;
    query.get([&](QuerySnapshot s) { read.snapshot = std::move(s); },
              [&](const PluginError& e) { read.error = e; });
    waitFor(*loop_, [&] { return read.snapshot || read.error; });
    return read;
  }

  // Collects what a subscription delivers.
  struct Collected {
    std::vector<ChangeSnapshot> snapshots;
    std::optional<PluginError> error;
  };
  // The callbacks hold into by reference. In the tests each Collected is declared before its
  // subscription, so it outlives it.
  ListenerSubscription subscribe(const CollectionReference& collection, Collected& into) {
    return collection.snapshots([&into](const ChangeSnapshot& s) { into.snapshots.push_back(s); },
                                [&into](const PluginError& e) { into.error = e; });
  }

  // Destroyed in reverse order: app_, native_ and admin_ go before the messenger, transport and
  // loop they use.
  std::unique_ptr<runtime::EventLoop> loop_ = runtime::makeEventLoop();
  std::unique_ptr<cloud::HttpTransport> transport_ = cloud::makeHttpTransport(*loop_);
  engine::Messenger messenger_{*loop_};
  MemoryCredentialStore credentials_;
  std::optional<testing::EmulatorAdmin> admin_;
  std::unique_ptr<testing::NativeSides> native_;
  std::optional<CloudApp> app_;
  AuthUser user_;
};

TEST_F(FirestorePluginTest, SnapshotsCarryAddedModifiedAndRemovedChanges) {
  admin_->putDocument(sessionPath(12) + "/r1", record(1, 30));
  admin_->putDocument(sessionPath(12) + "/r2", record(2, 10));
  Collected got;
  ListenerSubscription subscription = subscribe(session(12), got);
  // The first snapshot lists existing documents as added. Their order is not fixed, so the ids are
  // compared as a set.
  ASSERT_TRUE(waitFor(*loop_, [&] { return got.snapshots.size() == 1; }));
  std::set<std::string> firstIds;
  for (const DocumentChange& change : got.snapshots[0].docChanges) {
    EXPECT_EQ(change.type, DocumentChangeType::added);
    firstIds.insert(change.document.id);
  }
  EXPECT_EQ(firstIds, (std::set<std::string>{"r1", "r2"}));

  struct Step {
    const char* name;
    std::function<void()> write;
    DocumentChangeType type;
    const char* id;
    std::optional<cloud::FieldMap> data;
  };
  // Each step makes one write and expects exactly one change of the given type. A removal carries
  // no data to compare.
  const Step steps[] = {
      {"added", [&] { admin_->putDocument(sessionPath(12) + "/r3", record(3, 20)); },
       DocumentChangeType::added, "r3", record(3, 20)},
      {"modified", [&] { admin_->putDocument(sessionPath(12) + "/r1", record(1, 31)); },
       DocumentChangeType::modified, "r1", record(1, 31)},
      {"removed", [&] { admin_->deleteDocument(sessionPath(12) + "/r2"); },
       DocumentChangeType::removed, "r2", std::nullopt},
  };
  for (const Step& step : steps) {
    // Counts snapshots before the write, so the wait needs a new one rather than any one.
    const std::size_t before = got.snapshots.size();
    step.write();
    ASSERT_TRUE(waitFor(*loop_, [&] { return got.snapshots.size() > before; })) << step.name;
    const auto& changes = got.snapshots.back().docChanges;
    ASSERT_EQ(changes.size(), 1u) << step.name;
    EXPECT_EQ(changes[0].type, step.type) << step.name;
    EXPECT_EQ(changes[0].document.id, step.id) << step.name;
    // The change carries the document's full path under the session, not just its id.
    EXPECT_EQ(changes[0].document.path, sessionPath(12) + "/" + step.id) << step.name;
    if (step.data) {
      EXPECT_EQ(changes[0].document.data, *step.data) << step.name;
    }
  }
  EXPECT_FALSE(got.error);
}

TEST_F(FirestorePluginTest, SubscriptionsListenOverTheListenChannel) {
  // Resets the emulator's read counter, so only this subscription's reads are counted.
  admin_->resetListenReads();
  Collected got;
  ListenerSubscription subscription = subscribe(session(4), got);
  ASSERT_TRUE(waitFor(*loop_, [&] { return got.snapshots.size() == 1; }));
  admin_->putDocument(sessionPath(4) + "/r1", record(1, 30));
  ASSERT_TRUE(waitFor(*loop_, [&] { return got.snapshots.size() == 2; }));
  EXPECT_EQ(got.snapshots[1].docChanges.size(), 1u);
  // A listen is billed one read for its empty first result and one for the
  // document; polling would list the collection instead, which no listen bills.
  EXPECT_EQ(admin_->listenReads(), 2);
}

// The stream gives way to polling (here: the channel refuses the token the
// REST calls take), and the app above sees the same snapshots.
TEST_F(FirestorePluginTest, ASubscriptionThatFallsBackToPollingDeliversTheSameSnapshots) {
  admin_->putDocument(sessionPath(6) + "/r1", record(1, 30));
  admin_->putDocument(sessionPath(6) + "/r2", record(2, 10));
  admin_->resetListenReads();
  // Makes the Listen channel refuse handshakes, so this subscription can only work by polling.
  admin_->listenFaults({{"refuseHandshakes", true}});
  // The destructor runs on every exit from the test, including a failed ASSERT, so later tests get
  // a working Listen channel back.
  struct Restore {
    testing::EmulatorAdmin& admin;
    ~Restore() { admin.listenFaults({{"refuseHandshakes", false}}); }
  } restore{*admin_};
  Collected got;
  ListenerSubscription subscription = subscribe(session(6), got);
  // Waits for an error as well, so a refused subscription ends the wait at once; got.error->text()
  // is read only when the assertion fails, which means an error is set.
  ASSERT_TRUE(waitFor(*loop_, [&] { return got.snapshots.size() == 1 || got.error; }));
  ASSERT_FALSE(got.error) << got.error->text();
  std::set<std::string> firstIds;
  for (const DocumentChange& change : got.snapshots[0].docChanges) {
    EXPECT_EQ(change.type, DocumentChangeType::added);
    firstIds.insert(change.document.id);
  }
  EXPECT_EQ(firstIds, (std::set<std::string>{"r1", "r2"}));
  admin_->putDocument(sessionPath(6) + "/r3", record(3, 20));
  ASSERT_TRUE(waitFor(*loop_, [&] { return got.snapshots.size() == 2 || got.error; }));
  ASSERT_EQ(got.snapshots[1].docChanges.size(), 1u);
  EXPECT_EQ(got.snapshots[1].docChanges[0].type, DocumentChangeType::added);
  EXPECT_EQ(got.snapshots[1].docChanges[0].document.data, record(3, 20));
  EXPECT_FALSE(got.error);
  EXPECT_EQ(admin_->listenReads(), 0) << "listened by polling";
}

// Two subscriptions on one collection: the witness shows the late write was delivered, so its
// absence at the cancelled one means something.
TEST_F(FirestorePluginTest, NothingReachesACancelledSubscription) {
  Collected cancelled;
  Collected witness;
  ListenerSubscription toCancel = subscribe(session(3), cancelled);
  ListenerSubscription watching = subscribe(session(3), witness);
  ASSERT_TRUE(waitFor(
      *loop_, [&] { return cancelled.snapshots.size() == 1 && witness.snapshots.size() == 1; }));
  toCancel.cancel();
  EXPECT_FALSE(toCancel.active());
  admin_->putDocument(sessionPath(3) + "/late", record(1, 1));
  ASSERT_TRUE(waitFor(*loop_, [&] { return witness.snapshots.size() == 2; }));
  // Still only the first snapshot from before the cancel.
  EXPECT_EQ(cancelled.snapshots.size(), 1u);
  EXPECT_FALSE(cancelled.error);
}

TEST_F(FirestorePluginTest, AReadWithALimitReturnsAtMostThatManyDocuments) {
  // Limit 1 on an empty collection gives zero documents, not an error.
  Read empty = get(session(5).limit(1));
  ASSERT_TRUE(empty.snapshot) << empty.error->text();
  EXPECT_EQ(empty.snapshot->docs.size(), 0u);
  for (int i = 1; i <= 3; ++i) {
    admin_->putDocument(sessionPath(5) + "/r" + std::to_string(i), record(i, i));
  }
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t expected;
  };
  // With three documents: limit 1 gives 1, limit 2 gives 2, limit 50 gives all 3, and no limit
  // gives 3.
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{50, 3}, Case{std::nullopt, 3}}) {
    // Query(session(5)) turns the collection into a query with no limit.
    Query query = c.limit ? session(5).limit(*c.limit) : Query(session(5));
    Read read = get(query);
    ASSERT_TRUE(read.snapshot) << read.error->text();
    // A case with no limit is labelled -1 in the failure message.
    EXPECT_EQ(read.snapshot->docs.size(), c.expected) << c.limit.value_or(-1);
  }
  Read one = get(session(5).limit(1));
  ASSERT_TRUE(one.snapshot);
  ASSERT_EQ(one.snapshot->docs.size(), 1u);
  const QueryDocumentSnapshot& first = one.snapshot->docs[0];
  // A returned document's reference points back to its own path in the session.
  EXPECT_EQ(first.reference.path(), sessionPath(5) + "/" + first.id);
  // An integer field reads back as an int64, not as a double.
  EXPECT_TRUE(first.data.at("inSqn").is<std::int64_t>());
}

TEST_F(FirestorePluginTest, ValuesKeepTheirKindsOnTheWayToTheApp) {
  // The same 12 as a real, a text and an integer; each must reach the app with its own kind.
  admin_->putDocument(sessionPath(6) + "/kinds",
                      {{"real", 12.0}, {"text", "12"}, {"integer", std::int64_t{12}}});
  Read read = get(session(6));
  ASSERT_TRUE(read.snapshot);
  const cloud::FieldMap& data = read.snapshot->docs.at(0).data;
  EXPECT_TRUE(data.at("real").is<double>());
  EXPECT_TRUE(data.at("text").is<std::string>());
  EXPECT_TRUE(data.at("integer").is<std::int64_t>());
}

TEST_F(FirestorePluginTest, ABatchOfDeletesRemovesEveryDocumentAtCommit) {
  for (int i = 1; i <= 7; ++i) {
    admin_->putDocument(sessionPath(8) + "/r" + std::to_string(i), record(i, i));
  }
  // A limit of 50 is above the seven documents, so all of them are returned for the batch.
  Read read = get(session(8).limit(50));
  ASSERT_TRUE(read.snapshot);
  ASSERT_EQ(read.snapshot->docs.size(), 7u);
  WriteBatch batch = db().batch();
  for (const auto& document : read.snapshot->docs) {
    batch.remove(document.reference);
  }
  batch.remove(session(8).doc("never-written"));  // deleting nothing is no error
  bool committed = false;
  std::optional<PluginError> error;
  batch.commit([&] { committed = true; }, [&](const PluginError& e) { error = e; });
  ASSERT_TRUE(waitFor(*loop_, [&] { return committed || error; }));
  ASSERT_TRUE(committed) << error->text();
  Read after = get(session(8).limit(50));
  ASSERT_TRUE(after.snapshot);
  EXPECT_EQ(after.snapshot->docs.size(), 0u);
}

TEST_F(FirestorePluginTest, RequestsOutsideTheUsersOwnDataOrWithoutAUserAreRefused) {
  AuthUser other = admin_->signUp(kPassword);
  Read foreign =
      get(db().collection("timing_sessions").doc(other.uid).collection("session_data_1"));
  ASSERT_TRUE(foreign.error);
  EXPECT_EQ(foreign.error->code, "permission-denied");
  EXPECT_EQ(foreign.error->text().rfind("[cloud_firestore/permission-denied] ", 0), 0u);

  // A collection id containing a slash is refused as invalid-argument.
  Read notACollection = get(db().collection("timing_sessions").doc(user_.uid).collection("a/b"));
  ASSERT_TRUE(notACollection.error);
  EXPECT_EQ(notACollection.error->code, "invalid-argument");

  Collected running;
  ListenerSubscription subscription = subscribe(session(9), running);
  ASSERT_TRUE(waitFor(*loop_, [&] { return running.snapshots.size() == 1; }));
  // Sign-out with no callbacks; the running subscription must then end with an error.
  FirebaseAuth::instanceFor(*app_).signOut();
  ASSERT_TRUE(waitFor(*loop_, [&] { return running.error.has_value(); }));
  EXPECT_EQ(running.error->code, "unauthenticated") << "sign-out ends the subscription";

  // Once signed out, a plain read is refused the same way.
  Read signedOut = get(session(9));
  ASSERT_TRUE(signedOut.error);
  EXPECT_EQ(signedOut.error->code, "unauthenticated");
}

}  // namespace
}  // namespace tessivar::plugins
