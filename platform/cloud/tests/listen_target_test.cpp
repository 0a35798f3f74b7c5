/*
 * Unit tests of ListenTarget, which takes the listen stream's JSON responses for one target id and
 * turns them into snapshots. The helpers build target changes, document changes, deletes, removes
 * and filters for target 2, and run feeds them in order, keeping each snapshot as id and kind
 * pairs. A snapshot comes only at a consistent point once the target is CURRENT. The first
 * snapshot lists every document; later ones list only the differences from what was delivered. The
 * resume token follows the consistent points. Resets, existence filters, restarts, removal and
 * malformed input are also covered.
 */
#include "platform/cloud/listen_target.h"

#include <gtest/gtest.h>

#include "platform/cloud/field_value_json.h"

namespace tessivar::cloud {
namespace {

using nlohmann::json;
using Kind = DocumentChange::Kind;

constexpr int kTarget = 2;
const std::string kRoot = "projects/p/databases/(default)/documents/c/";

// An empty type leaves targetChangeType out entirely. By default the change names only this
// target.
json targetChange(const std::string& type, json ids = json::array({kTarget})) {
  json change = {{"targetIds", std::move(ids)}};
  if (!type.empty())
    change["targetChangeType"] = type;
  return {{"targetChange", change}};
}
// The stream is consistent: a NO_CHANGE without target ids, with a read time.
json consistent(const std::string& token) {
  return {{"targetChange", {{"resumeToken", token}, {"readTime", "2026-01-01T00:00:00Z"}}}};
}
// The time field differs between versions, so a test can check which version's fields a change
// carries.
json document(const std::string& id, const std::string& updateTime, long long time = 1) {
  return {{"name", kRoot + id},
          {"fields", encodeFields({{"time", std::int64_t{time}}})},
          {"createTime", "2026-01-01T00:00:00Z"},
          {"updateTime", updateTime}};
}
// Passing "removedTargetIds" as the key turns the change into one that takes the document out of
// the target.
json changed(const json& doc, const char* key = "targetIds") {
  return {{"documentChange", {{"document", doc}, {key, json::array({kTarget})}}}};
}
// Used with kind "documentDelete" or "documentRemove", both of which drop the document from the
// target.
json gone(const char* kind, const std::string& id) {
  return {{kind, {{"document", kRoot + id}, {"removedTargetIds", json::array({kTarget})}}}};
}

using Changes = std::vector<std::pair<std::string, Kind>>;

// Feeds the responses and returns the snapshots they completed.
std::vector<Changes> run(ListenTarget& target, const std::vector<json>& responses) {
  std::vector<Changes> snapshots;
  for (const auto& response : responses) {
    TargetStep step = target.apply(response);
    if (step.snapshot) {
      Changes changes;
      for (const auto& c : step.snapshot->changes)
        changes.emplace_back(c.document.id, c.kind);
      snapshots.push_back(changes);
    }
  }
  return snapshots;
}

// A target that has delivered a first snapshot of a and b.
ListenTarget listening() {
  // Ends on the consistent point token-1 with a and b delivered. Anything applied afterwards is
  // pending until the next consistent point.
  ListenTarget target(kTarget);
  run(target, {targetChange("ADD"), changed(document("a", "t1")), changed(document("b", "t1")),
               targetChange("CURRENT"), consistent("token-1")});
  return target;
}

TEST(ListenTarget, FirstSnapshotReportsEveryDocumentAddedAtTheConsistentPoint) {
  // b arrives before a, yet the snapshot lists a first.
  ListenTarget target(kTarget);
  auto snapshots = run(target, {targetChange("ADD"), changed(document("b", "t1")),
                                changed(document("a", "t1")), targetChange("CURRENT")});
  EXPECT_TRUE(snapshots.empty());  // current, but the stream is not consistent yet
  EXPECT_TRUE(target.resumeToken().empty());
  snapshots = run(target, {consistent("token-1")});
  EXPECT_EQ(snapshots, (std::vector<Changes>{{{"a", Kind::Added}, {"b", Kind::Added}}}));
  EXPECT_EQ(target.resumeToken(), "token-1");
}

// The empty collection gets one empty snapshot. The later consistent points bring no changes and
// produce no snapshot, but each still replaces the token.
TEST(ListenTarget, EmptyCollectionGivesOneEmptySnapshotAndHeartbeatsGiveNone) {
  ListenTarget target(kTarget);
  auto snapshots = run(target, {targetChange("ADD"), targetChange("CURRENT"), consistent("t-1"),
                                consistent("t-2"), consistent("t-3")});
  EXPECT_EQ(snapshots, (std::vector<Changes>{{}}));
  EXPECT_EQ(target.resumeToken(), "t-3");  // heartbeats move the token on
}

// A consistent point before CURRENT, or a change of no type, delivers nothing and sets no token.
TEST(ListenTarget, NothingIsDeliveredBeforeTheTargetIsCurrent) {
  ListenTarget target(kTarget);
  auto snapshots = run(target, {targetChange("ADD"), changed(document("a", "t1")),
                                consistent("early"), targetChange("", json::array({kTarget}))});
  EXPECT_TRUE(snapshots.empty());
  EXPECT_TRUE(target.resumeToken().empty());
}

// Each case starts from listening() and ends at the consistent point token-2. An empty expected
// list means no snapshot at all, not an empty one. An unchanged update time, a delete of an
// unknown id, an add undone before the consistent point, and another target's document all leave
// nothing to deliver.
TEST(ListenTarget, LaterSnapshotsCarryOnlyTheChanges) {
  struct Case {
    const char* name;
    std::vector<json> responses;
    Changes expected;
  };
  const Case cases[] = {
      {"new document", {changed(document("c", "t2"))}, {{"c", Kind::Added}}},
      {"newer update time", {changed(document("a", "t2", 5))}, {{"a", Kind::Modified}}},
      {"same update time again", {changed(document("a", "t1"))}, {}},
      {"deleted", {gone("documentDelete", "b")}, {{"b", Kind::Removed}}},
      {"left the query", {gone("documentRemove", "b")}, {{"b", Kind::Removed}}},
      {"changed out of the target",
       {changed(document("b", "t2"), "removedTargetIds")},
       {{"b", Kind::Removed}}},
      {"deleted, unknown", {gone("documentDelete", "x")}, {}},
      {"added then deleted before the consistent point",
       {changed(document("c", "t2")), gone("documentDelete", "c")},
       {}},
      {"all kinds: removed ones last",
       {gone("documentDelete", "a"), changed(document("c", "t2")), changed(document("b", "t2"))},
       {{"b", Kind::Modified}, {"c", Kind::Added}, {"a", Kind::Removed}}},
      {"another target's document",
       {{{"documentChange",
          {{"document", document("z", "t2")}, {"targetIds", json::array({kTarget + 1})}}}}},
       {}},
  };
  for (const auto& c : cases) {
    ListenTarget target = listening();
    auto responses = c.responses;
    responses.push_back(consistent("token-2"));
    auto snapshots = run(target, responses);
    if (c.expected.empty()) {
      EXPECT_TRUE(snapshots.empty()) << c.name;
    } else {
      EXPECT_EQ(snapshots, std::vector<Changes>{c.expected}) << c.name;
    }
  }
}

// The delete carries only a name, so the removed change must reuse the fields last seen: time 42
// from the t2 version, not 1.
TEST(ListenTarget, RemovedDocumentComesWithItsLastFields) {
  ListenTarget target = listening();
  run(target, {changed(document("a", "t2", 42)), consistent("t")});
  TargetStep step = target.apply(gone("documentDelete", "a"));
  EXPECT_FALSE(step.snapshot);
  step = target.apply(consistent("t2"));
  ASSERT_TRUE(step.snapshot);
  ASSERT_EQ(step.snapshot->changes.size(), 1u);
  EXPECT_EQ(step.snapshot->changes[0].document.fields.at("time"), FieldValue(std::int64_t{42}));
}

// RESET clears the token and resends the target's state. After CURRENT, a unchanged shows nothing,
// c is new, and b did not come back, so it is removed.
TEST(ListenTarget, ResetResendsTheStateAndOnlyTheDifferenceIsDelivered) {
  ListenTarget target = listening();
  auto snapshots = run(target, {targetChange("RESET")});
  EXPECT_TRUE(target.resumeToken().empty());
  snapshots =
      run(target, {changed(document("a", "t1")), changed(document("c", "t1")),
                   consistent("not current yet"), targetChange("CURRENT"), consistent("token-2")});
  EXPECT_EQ(snapshots, (std::vector<Changes>{{{"c", Kind::Added}, {"b", Kind::Removed}}}));
  EXPECT_EQ(target.resumeToken(), "token-2");
}

TEST(ListenTarget, ExistenceFilter) {
  ListenTarget target = listening();
  // A count of 2 matches a and b, so no relisten is needed.
  EXPECT_FALSE(target.apply({{"filter", {{"targetId", kTarget}, {"count", 2}}}}).relisten);
  run(target, {changed(document("c", "t2"))});
  // The count of 3 includes the pending c before it is delivered, and a filter leaves the resume
  // token as it was.
  EXPECT_FALSE(target.apply({{"filter", {{"targetId", kTarget}, {"count", 3}}}}).relisten);
  EXPECT_EQ(target.resumeToken(), "token-1");

  // Counted otherwise: listen afresh without the token; the fresh state is
  // compared with the last snapshot.
  EXPECT_TRUE(target.apply({{"filter", {{"targetId", kTarget}, {"count", 7}}}}).relisten);
  EXPECT_TRUE(target.resumeToken().empty());
  target.restart();
  auto snapshots =
      run(target, {targetChange("ADD"), changed(document("a", "t1")), changed(document("c", "t2")),
                   targetChange("CURRENT"), consistent("token-3")});
  EXPECT_EQ(snapshots, (std::vector<Changes>{{{"c", Kind::Added}, {"b", Kind::Removed}}}));
}

TEST(ListenTarget, RestartWithATokenDropsWhatWasNotDelivered) {
  ListenTarget target = listening();
  run(target, {changed(document("c", "t2"))});
  target.restart();  // the server resends c, as it came after token-1
  auto snapshots = run(target, {targetChange("ADD"), consistent("early"), targetChange("CURRENT"),
                                changed(document("c", "t2")), consistent("token-2")});
  EXPECT_EQ(snapshots, (std::vector<Changes>{{{"c", Kind::Added}}}));
}

// A cause with code 7 becomes PERMISSION_DENIED (403), which is Permanent and ends the listen.
TEST(ListenTarget, RemoveEndsTheTarget) {
  ListenTarget target = listening();
  json removal = targetChange("REMOVE");
  removal["targetChange"]["cause"] = {{"code", 7}, {"message", "Missing permissions."}};
  TargetStep step = target.apply(removal);
  ASSERT_TRUE(step.failure);
  EXPECT_EQ(step.failure->kind, CloudError::Kind::Permanent);
  EXPECT_EQ(step.failure->toString(), "PERMISSION_DENIED (403): Missing permissions.");

  step = target.apply(targetChange("REMOVE"));
  ASSERT_TRUE(step.failure);  // no cause: not asked for, so listen again
  EXPECT_EQ(step.failure->kind, CloudError::Kind::Transient);

  // A REMOVE for another target id is ignored.
  EXPECT_FALSE(target.apply(targetChange("REMOVE", json::array({kTarget + 1}))).failure);
}

// Each response has a wrong shape: an array, a change with no document, a document with no name, a
// numeric or missing document name, a numeric change type, targetIds as a string, or a count as a
// string. Each must throw DecodeError on a fresh listening target.
TEST(ListenTarget, MalformedResponsesAreRefused) {
  const json cases[] = {
      json::array(),
      {{"documentChange", {{"targetIds", json::array({kTarget})}}}},
      {{"documentChange", {{"document", {{"fields", json::object()}}}, {"targetIds", {kTarget}}}}},
      {{"documentDelete", {{"document", 12}}}},
      {{"documentDelete", json::object()}},
      {{"targetChange", {{"targetChangeType", 3}}}},
      {{"targetChange", {{"targetChangeType", "ADD"}, {"targetIds", "2"}}}},
      {{"filter", {{"count", "2"}}}},
  };
  for (const auto& response : cases) {
    ListenTarget target = listening();
    EXPECT_THROW(target.apply(response), DecodeError) << response.dump();
  }
}

}  // namespace
}  // namespace tessivar::cloud
