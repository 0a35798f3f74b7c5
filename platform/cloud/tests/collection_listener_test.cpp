/*
 * Runs CollectionListener against the emulator as a signed-in user. It checks that a snapshot
 * comes only when something changed, that requests carry the record field mask, that failures
 * part-way through a look lose and repeat no change, that a permanent error ends listening with
 * one error, that cancel() stops further looks and snapshots, and that large collections are read
 * in pages. The tests wait on request counts from the counting transport instead of on wall-clock
 * time.
 */
#include "platform/cloud/collection_listener.h"

#include <map>

#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using Kind = DocumentChange::Kind;
using namespace std::chrono_literals;

class CollectionListenerTest : public SignedInTest {
 protected:
  // A 20 ms interval keeps the tests quick, and pageSize sets how many documents each request may
  // return.
  void listen(const std::string& path, int pageSize = 300) {
    ListenOptions options = defaultListenOptions();
    options.interval = 20ms;
    options.pageSize = pageSize;
    listener = std::make_unique<CollectionListener>(
        *firestore, *loop, path, options,
        [this](const Snapshot& snapshot) { snapshots.push_back(snapshot); },
        [this](const CloudError& error) { errors.push_back(error); });
  }
  void listen() { listen(collection()); }

  void waitForSnapshots(std::size_t count) {
    // Also stops at the first error, so a failing listener ends the wait at once instead of
    // running into the timeout.
    runUntil([&] { return snapshots.size() >= count || !errors.empty(); });
    ASSERT_TRUE(errors.empty()) << errors[0].toString();
  }
  // Waits until `n` more looks went out and came back.
  void waitForLooks(int n) {
    // Requests are counted as they are sent, so waiting for n + 1 more sends means the nth one has
    // already been answered, given the listener sends one request at a time. For example, at a
    // count of 10 and n = 2, the target is 13. With n = 0, this waits only until one request is
    // under way.
    int target = counting->count(collection()) + n + 1;
    runUntil([&] { return counting->count(collection()) >= target || !errors.empty(); });
  }

  // Maps each document id to its kind of change; if an id appears twice, the later entry wins.
  std::map<std::string, Kind> changesOf(const Snapshot& snapshot) {
    std::map<std::string, Kind> out;
    for (const auto& change : snapshot.changes)
      out[change.document.id] = change.kind;
    return out;
  }

  void TearDown() override {
    // The listener is built on the fixture's client and loop, so it is destroyed before the base
    // TearDown destroys the client.
    listener.reset();
    SignedInTest::TearDown();
  }

  // Session 7 of the signed-in user, that is "timing_sessions/<uid>/session_data_7".
  std::string collection() const { return sessionPath(user.uid, 7); }

  std::unique_ptr<CollectionListener> listener;
  std::vector<Snapshot> snapshots;
  std::vector<CloudError> errors;
};

TEST_F(CollectionListenerTest, NoSnapshotWhileNothingChanges) {
  createDocument(collection(), "a", recordFields(1));
  listen();
  waitForSnapshots(1);
  // Five more rounds of requests with no change must not add a snapshot to the first one.
  waitForLooks(5);
  EXPECT_EQ(snapshots.size(), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CollectionListenerTest, LooksAskOnlyForTheRecordFields) {
  nlohmann::json fields = recordFields(1);
  fields["comment"] = {{"stringValue", "not needed"}};
  createDocument(collection(), "a", fields);
  listen();
  waitForSnapshots(1);
  ASSERT_EQ(snapshots[0].changes.size(), 1u);
  EXPECT_EQ(snapshots[0].changes[0].document.fields.count("comment"), 0u);
  // Equal counts mean that each request for the collection carried the field mask.
  EXPECT_EQ(counting->count("mask.fieldPaths=inSqn"), counting->count(collection()));
}

TEST_F(CollectionListenerTest, BurstOfUnavailableLosesAndRepeatsNothing) {
  createDocuments(
      collection(), 5, [](int i) { return recordFields(i); }, "first");
  // Small pages, so that failures fall in the middle of looks; a longer
  // interval, so that the writes below usually land before the next look.
  ListenOptions options = defaultListenOptions();
  options.interval = 300ms;
  options.pageSize = 2;
  listener = std::make_unique<CollectionListener>(
      *firestore, *loop, collection(), options,
      [this](const Snapshot& snapshot) { snapshots.push_back(snapshot); },
      [this](const CloudError& error) { errors.push_back(error); });
  waitForSnapshots(1);
  ASSERT_EQ(snapshots[0].changes.size(), 5u);

  createDocuments(
      collection(), 5, [](int i) { return recordFields(i); }, "second");
  // Documents are named prefix plus 100000 + i, so this removes the first one from the first batch
  // and leaves nine in the collection.
  deleteDocument(collection() + "/first100000");
  int requestsBefore = counting->count(collection());
  // The next six Firestore requests answer 503, so failures land in the middle of looks.
  failNext("firestore", 6, 503);

  auto tally = [&] {
    std::map<std::string, int> seen;
    // Skips snapshot 0, the initial read, and counts each later change by kind and id; a change
    // that was lost or delivered twice shows up as a wrong count.
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
      for (const auto& c : snapshots[i].changes) {
        seen[std::string(kindName(c.kind)) + " " + c.document.id]++;
      }
    }
    return seen;
  };
  runUntil([&] { return tally().size() >= 6 || !errors.empty(); });
  // Two further rounds must not repeat any change that was already delivered.
  waitForLooks(2);
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  EXPECT_EQ(tally(), (std::map<std::string, int>{{"added second100000", 1},
                                                 {"added second100001", 1},
                                                 {"added second100002", 1},
                                                 {"added second100003", 1},
                                                 {"added second100004", 1},
                                                 {"removed first100000", 1}}));
  EXPECT_GE(counting->count(collection()) - requestsBefore, 6 + 6);  // failures and a whole look
}

TEST_F(CollectionListenerTest, PermanentErrorEndsTheListeningWithOneError) {
  Tokens other = signUp("other@example.com");
  ListenOptions options = defaultListenOptions();
  options.interval = 20ms;
  // A collection under another user's uid, which the signed-in user may not read.
  listener = std::make_unique<CollectionListener>(
      *firestore, *loop, sessionPath(other.uid, 7), options,
      [this](const Snapshot& snapshot) { snapshots.push_back(snapshot); },
      [this](const CloudError& error) { errors.push_back(error); });
  runUntil([&] { return !errors.empty(); });
  // Later writes to the collection wake nothing.
  createDocument(sessionPath(other.uid, 7), "a", recordFields(1));
  int before = counting->count(sessionPath(other.uid, 7));
  bool marker = false;
  // The timer only lets the loop run for a fixed 100 ms, to give any further activity a chance to
  // show.
  loop->setTimer(100ms, [&] { marker = true; });
  runUntil([&] { return marker; });
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].httpStatus, 403);
  EXPECT_TRUE(snapshots.empty());
  // No request went out after the error, even though the collection was written to.
  EXPECT_EQ(counting->count(sessionPath(other.uid, 7)), before);
}

TEST_F(CollectionListenerTest, CancelStopsAtOnce) {
  listen();
  waitForSnapshots(1);
  // Answers are held back by 100 ms, so a look is still in flight when cancel() is called.
  delayAnswers("firestore", 100);
  createDocument(collection(), "a", recordFields(1));
  waitForLooks(0);  // a look is under way
  listener->cancel();
  int looksAtCancel = counting->count(collection());
  std::size_t snapshotsAtCancel = snapshots.size();
  bool marker = false;
  loop->setTimer(300ms, [&] { marker = true; });
  runUntil([&] { return marker; });
  EXPECT_EQ(snapshots.size(), snapshotsAtCancel);
  EXPECT_EQ(counting->count(collection()), looksAtCancel);
  delayAnswers("firestore", 0);
}

TEST_F(CollectionListenerTest, CancelFromTheHandlerEndsIt) {
  createDocument(collection(), "a", recordFields(1));
  ListenOptions options = defaultListenOptions();
  options.interval = 20ms;
  listener = std::make_unique<CollectionListener>(
      *firestore, *loop, collection(), options,
      [this](const Snapshot& snapshot) {
        snapshots.push_back(snapshot);
        // Cancels from inside the snapshot handler, while the listener is still delivering.
        listener->cancel();
      },
      [this](const CloudError& error) { errors.push_back(error); });
  waitForSnapshots(1);
  int looksAtCancel = counting->count(collection());
  createDocument(collection(), "b", recordFields(2));
  bool marker = false;
  loop->setTimer(200ms, [&] { marker = true; });
  runUntil([&] { return marker; });
  EXPECT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(counting->count(collection()), looksAtCancel);
}

TEST_F(CollectionListenerTest, FiveThousandDocumentsAreReadInPages) {
#ifdef _WIN32
  GTEST_SKIP() << "bulk data takes minutes under Wine; the portable code it tests runs natively";
#endif
  createDocuments(collection(), 5000, [](int i) { return recordFields(i); });
  listen(collection(), 300);
  waitForSnapshots(1);
  EXPECT_EQ(snapshots[0].changes.size(), 5000u);
  // 5000 documents in pages of 300 take 17 requests, and only the 16 after the first carry a page
  // token.
  EXPECT_EQ(counting->count("pageToken="), 16);  // 17 pages of at most 300
  createDocument(collection(), "late", recordFields(1));
  waitForSnapshots(2);
  // After the large first read, a new document shows up alone, as an addition.
  EXPECT_EQ(changesOf(snapshots[1]), (std::map<std::string, Kind>{{"late", Kind::Added}}));
}

}  // namespace
}  // namespace tessivar::cloud::testing
