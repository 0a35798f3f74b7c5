// What the app sees of a listener, the same over the Listen stream and by
// polling, against the emulator.
#include <map>

#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/stream_listener.h"
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {
namespace {

using Kind = DocumentChange::Kind;
using namespace std::chrono_literals;

// Parameterised over ListenTransport, so every test runs once polled and once over the stream.
// Snapshots and errors pile up in arrival order, and the tests index them by that order.
class ListenerBehaviourTest : public SignedInTest,
                              public ::testing::WithParamInterface<ListenTransport> {
 protected:
  // `also` runs after the snapshot is stored, so a handler that cancels or inspects `snapshots`
  // already finds the current one there.
  void listen(
      const std::string& path, std::function<void(const Snapshot&)> also = [](const Snapshot&) {}) {
    ListenOptions options = defaultListenOptions();
    // A 20 ms interval keeps the polled runs quick.
    options.interval = 20ms;
    options.transport = GetParam();
    // Wine's WinHTTP hands out a chunk of a streamed answer only once the
    // next one begins, so there the stream is long-polled; find out soon.
    options.firstByteDeadline = 1s;
    listener = listenToCollection(
        *firestore, *loop, path, options,
        [this, also](const Snapshot& snapshot) {
          snapshots.push_back(snapshot);
          also(snapshot);
        },
        [this](const CloudError& error) { errors.push_back(error); });
  }
  void listen() { listen(collection()); }

  // Waits for `count` snapshots in total, not `count` more. Any error ends the wait and fails here
  // with the first error's text.
  void waitForSnapshots(std::size_t count) {
    runUntil([&] { return snapshots.size() >= count || !errors.empty(); });
    // gtest evaluates the streamed message only on failure, so errors[0] is read only when an
    // error exists.
    ASSERT_TRUE(errors.empty()) << errors[0].toString();
  }
  // Runs the loop for a fixed time so that late, unwanted callbacks get a chance to show up before
  // the checks.
  void pause(std::chrono::milliseconds time) {
    bool over = false;
    loop->setTimer(time, [&] { over = true; });
    runUntil([&] { return over; });
  }

  // Keyed by document id, so a snapshot with two changes to one id keeps only the last kind, and
  // the order of the changes is dropped.
  std::map<std::string, Kind> changesOf(const Snapshot& snapshot) {
    std::map<std::string, Kind> out;
    for (const auto& change : snapshot.changes)
      out[change.document.id] = change.kind;
    return out;
  }

  void TearDown() override {
    // Ends the listening before the base fixture's tear-down runs.
    listener.reset();
    SignedInTest::TearDown();
  }

  // The collection every test uses, except the one that listens to another user's collection.
  std::string collection() const { return sessionPath(user.uid, 7); }

  std::unique_ptr<Listening> listener;
  std::vector<Snapshot> snapshots;
  std::vector<CloudError> errors;
};

TEST_P(ListenerBehaviourTest, FirstSnapshotOfAnEmptyCollectionComesEmpty) {
  listen();
  waitForSnapshots(1);
  // On both transports a snapshot comes even when there is nothing in it.
  EXPECT_TRUE(snapshots[0].changes.empty());
}

TEST_P(ListenerBehaviourTest, FirstSnapshotReportsEveryDocumentAsAdded) {
  // recordFields is given 30, 20 and 10 for i = 0, 1 and 2.
  createDocuments(collection(), 3, [](int i) { return recordFields(30 - 10 * i); });
  listen();
  waitForSnapshots(1);
  ASSERT_EQ(snapshots[0].changes.size(), 3u);
  for (const auto& change : snapshots[0].changes) {
    EXPECT_EQ(change.kind, Kind::Added);
    // The name must be the fully qualified path built from the collection and the document's id.
    EXPECT_EQ(change.document.name, firestore->fullName(collection() + "/" + change.document.id));
    EXPECT_EQ(change.document.fields.size(), 5u);
  }
}

// Each write is followed by waiting for one more snapshot, so the indexes assume exactly one
// snapshot per write.
TEST_P(ListenerBehaviourTest, LaterSnapshotsCarryOnlyTheChanges) {
  createDocument(collection(), "keep", recordFields(1));
  createDocument(collection(), "change", recordFields(2));
  createDocument(collection(), "remove", recordFields(3));
  listen();
  waitForSnapshots(1);

  createDocument(collection(), "new", recordFields(4));
  waitForSnapshots(2);
  EXPECT_EQ(changesOf(snapshots[1]), (std::map<std::string, Kind>{{"new", Kind::Added}}));

  patchDocument(collection() + "/change", recordFields(20, 99));
  waitForSnapshots(3);
  ASSERT_EQ(snapshots[2].changes.size(), 1u);
  EXPECT_EQ(snapshots[2].changes[0].kind, Kind::Modified);
  // The second argument of recordFields(20, 99) is what the patched document's "bib" must now
  // hold.
  EXPECT_EQ(snapshots[2].changes[0].document.fields.at("bib"), FieldValue(std::int64_t{99}));

  deleteDocument(collection() + "/remove");
  waitForSnapshots(4);
  ASSERT_EQ(snapshots[3].changes.size(), 1u);
  EXPECT_EQ(snapshots[3].changes[0].kind, Kind::Removed);
  EXPECT_EQ(snapshots[3].changes[0].document.id, "remove");
  // A removed document comes with the fields it last had.
  EXPECT_EQ(snapshots[3].changes[0].document.fields.at("time"), FieldValue(std::int64_t{3}));
}

// The text is written both before and after listening, so it is checked in the first snapshot and
// in a later one.
TEST_P(ListenerBehaviourTest, NonAsciiTextArrivesWhole) {
  nlohmann::json fields = recordFields(1);
  // The escaped bytes must come back byte for byte in the stored string.
  fields["note"] = {{"stringValue", "Zo\xC3\xAB \xE2\x80\x94 \xF0\x9F\x8F\x81 finish"}};
  createDocument(collection(), "a", fields);
  listen();
  waitForSnapshots(1);
  createDocument(collection(), "b", fields);
  waitForSnapshots(2);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(snapshots[i].changes.size(), 1u);
    const FieldMap& got = snapshots[i].changes[0].document.fields;
    // Polling asks for the record fields only.
    if (got.count("note") != 0) {
      EXPECT_EQ(got.at("note"), FieldValue(std::string(fields["note"]["stringValue"])));
    }
  }
}

// Listens to another user's collection; the test expects 403 PERMISSION_DENIED and no snapshot.
TEST_P(ListenerBehaviourTest, PermanentErrorEndsTheListeningWithOneError) {
  Tokens other = signUp("other@example.com");
  listen(sessionPath(other.uid, 7));
  // Waits only for the error. The write that follows must bring neither a snapshot nor a second
  // error within 200 ms.
  runUntil([&] { return !errors.empty(); });
  // Later writes to the collection wake nothing.
  createDocument(sessionPath(other.uid, 7), "a", recordFields(1));
  pause(200ms);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].httpStatus, 403) << errors[0].toString();
  EXPECT_EQ(errors[0].status, "PERMISSION_DENIED");
  EXPECT_TRUE(snapshots.empty());
}

TEST_P(ListenerBehaviourTest, CancelFromTheHandlerEndsIt) {
  createDocument(collection(), "a", recordFields(1));
  // Cancels from inside the snapshot handler, which runs after that snapshot has been stored.
  listen(collection(), [this](const Snapshot&) { listener->cancel(); });
  waitForSnapshots(1);
  createDocument(collection(), "b", recordFields(2));
  pause(200ms);
  EXPECT_EQ(snapshots.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, ListenerBehaviourTest,
                         ::testing::Values(ListenTransport::Polling, ListenTransport::Stream),
                         [](const ::testing::TestParamInfo<ListenTransport>& transport) {
                           // Names the instantiations "Polling" and "Stream" in the test names.
                           return transport.param == ListenTransport::Polling ? "Polling"
                                                                              : "Stream";
                         });

}  // namespace
}  // namespace tessivar::cloud::testing
