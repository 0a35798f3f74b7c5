// The app sides of the authentication and the cloud database against fake
// native sides on a real messenger: what they send, and how they read the
// answers, the errors and the snapshot events.
#include <gtest/gtest.h>

#include "platform/engine/messenger_events.h"
#include "platform/plugins/cloud_firestore/firebase_firestore.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/tests/plugin_test_support.h"

namespace tessivar::plugins {
namespace {

using testing::waitFor;

// The user that the fake core answer reports as still signed in; several tests compare the app
// side's current user against it.
const AuthUser kKeptUser{"uid-7", "kept@example.com"};

// Each test starts with a real loop and messenger, a fake core channel, and the default app
// initialized through it; any other channel is faked within the test itself.
class AppSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A native app initialisation that already holds the default app, with a
    // user still signed in from an earlier run.
    core_ = engine::ChannelHandler(
        messenger_.handle(), core_channel::kChannel,
        [](const nlohmann::json&, engine::Responder& responder) {
          // Answers every core call with one default app whose plugin constants carry kKeptUser,
          // which is how the app side learns the kept user without calling authentication.
          responder.result({{"apps",
                             {{{"name", kDefaultAppName},
                               {"options", core_channel::encodeOptions(options())},
                               {"pluginConstants",
                                {{auth_channel::kPluginConstantsKey,
                                  {{"currentUser", auth_channel::encodeUser(kKeptUser)}}}}}}}}});
        });
    // Runs the loop until initialization answers; a failed setup stops the test before it touches
    // app_.
    app_ = testing::initializeAndWait(*loop_, client_, options());
    ASSERT_TRUE(app_);
  }

  static CloudOptions options() { return {"k", "a", "s", "p", "d", "db", "b", "m"}; }

  // Answers every message on `channel` with `answer`, keeping what came.
  void fakeChannel(const char* channel, std::function<void(engine::Responder&)> answer) {
    // Assigning replaces any earlier fake handler, so a test fakes one channel at a time through
    // handler_.
    handler_ = engine::ChannelHandler(
        messenger_.handle(), channel,
        [this, answer](const nlohmann::json& message, engine::Responder& responder) {
          // Recorded before answering, so a test can check exactly what the app side sent and in
          // what order.
          received_.push_back(message);
          answer(responder);
        });
  }

  // Declared first so it outlives the messenger, client and handlers below, which are destroyed in
  // reverse order of declaration.
  std::unique_ptr<runtime::EventLoop> loop_ = runtime::makeEventLoop();
  engine::Messenger messenger_{*loop_};
  engine::MessengerClient client_{messenger_.handle()};
  engine::ChannelHandler core_;
  engine::ChannelHandler handler_;
  std::vector<nlohmann::json> received_;
  std::optional<CloudApp> app_;
};

// No authentication channel is faked here, so the user can only have come from the
// initialization's plugin constants.
TEST_F(AppSideTest, TheKeptUserIsTheCurrentUserAtOnce) {
  EXPECT_EQ(FirebaseAuth::instanceFor(*app_).currentUser(), kKeptUser);
}

TEST_F(AppSideTest, SignInSendsTheCredentialsAndMakesTheCurrentUser) {
  const AuthUser signedIn{"uid-8", "new@example.com"};
  fakeChannel(auth_channel::kChannel, [&](engine::Responder& responder) {
    responder.result({{"user", auth_channel::encodeUser(signedIn)}});
  });
  std::optional<AuthUser> user;
  FirebaseAuth auth = FirebaseAuth::instanceFor(*app_);
  auth.signInWithEmailAndPassword(
      "new@example.com", "pw", [&](AuthUser u) { user = u; },
      [](const PluginError& e) { FAIL() << e.text(); });
  // Runs the loop until the callback has set the user; the assertion fails if that never happens.
  ASSERT_TRUE(waitFor(*loop_, [&] { return user.has_value(); }));
  EXPECT_EQ(*user, signedIn);
  EXPECT_EQ(FirebaseAuth::instanceFor(*app_).currentUser(), signedIn) << "shared by all instances";
  ASSERT_EQ(received_.size(), 1u);
  // The sign-in message names the app so the native side can pick that app's authentication.
  EXPECT_EQ(received_[0], nlohmann::json({{"method", auth_channel::kSignIn},
                                          {"appName", kDefaultAppName},
                                          {"email", "new@example.com"},
                                          {"password", "pw"}}));
}

TEST_F(AppSideTest, AFailedSignInGivesTheAuthenticationsTextAndKeepsTheUser) {
  fakeChannel(auth_channel::kChannel, [](engine::Responder& responder) {
    responder.error("wrong-password", "The password is not correct.");
  });
  std::optional<PluginError> error;
  FirebaseAuth auth = FirebaseAuth::instanceFor(*app_);
  auth.signInWithEmailAndPassword(
      "kept@example.com", "bad", [](AuthUser) { FAIL(); },
      [&](const PluginError& e) { error = e; });
  ASSERT_TRUE(waitFor(*loop_, [&] { return error.has_value(); }));
  // The text puts the authentication plugin's short name before the native side's own code and
  // message.
  EXPECT_EQ(error->text(), "[authentication/wrong-password] The password is not correct.");
  // A refused sign-in leaves the kept user in place.
  EXPECT_EQ(auth.currentUser(), kKeptUser);
}

TEST_F(AppSideTest, AnAnswerThatDoesNotReadIsAnError) {
  fakeChannel(auth_channel::kChannel, [](engine::Responder& responder) {
    // A user given as a number cannot be decoded, so the reply goes to the error handler with
    // kInvalidReply instead of to the result handler.
    responder.result({{"user", 12}});
  });
  std::optional<PluginError> error;
  FirebaseAuth::instanceFor(*app_).signInWithEmailAndPassword(
      "a@b.c", "pw", [](AuthUser) { FAIL(); }, [&](const PluginError& e) { error = e; });
  ASSERT_TRUE(waitFor(*loop_, [&] { return error.has_value(); }));
  EXPECT_EQ(error->code, kInvalidReply);
}

TEST_F(AppSideTest, SignOutEndsTheCurrentUserWithoutWaiting) {
  fakeChannel(auth_channel::kChannel,
              [](engine::Responder& responder) { responder.result(nlohmann::json::object()); });
  bool done = false;
  FirebaseAuth auth = FirebaseAuth::instanceFor(*app_);
  auth.signOut([&] { done = true; });
  // The current user is already cleared here, before the native side has answered the sign-out.
  EXPECT_EQ(auth.currentUser(), std::nullopt);
  ASSERT_TRUE(waitFor(*loop_, [&] { return done; }));
  EXPECT_EQ(received_.at(0).at("method"), auth_channel::kSignOut);
}

TEST_F(AppSideTest, PathsAreJoinedAsTheAppNamesThem) {
  FirebaseFirestore db = FirebaseFirestore::instanceFor(*app_);
  CollectionReference session =
      db.collection("timing_sessions").doc("uid-7").collection("session_data_12");
  // Segments are joined with slashes in the order they were chained, and the id is the last
  // segment.
  EXPECT_EQ(session.path(), "timing_sessions/uid-7/session_data_12");
  EXPECT_EQ(session.id(), "session_data_12");
  EXPECT_EQ(session.doc("r1").id(), "r1");
  // A document path passed whole to doc behaves like one built from segments.
  EXPECT_EQ(db.doc("timing_sessions/uid-7").collection("x").path(), "timing_sessions/uid-7/x");
}

TEST_F(AppSideTest, AReadSendsItsLimitAndGivesDocumentsWithTheirReferences) {
  fakeChannel(firestore_channel::kChannel, [](engine::Responder& responder) {
    responder.result(
        {{"documents",
          {firestore_channel::encodeDocument({"r1", "c/r1", {{"bib", std::int64_t{12}}}})}}});
  });
  std::optional<QuerySnapshot> snapshot;
  // The limit travels with the query; each returned document's reference is built from the full
  // path in the answer.
  FirebaseFirestore::instanceFor(*app_).collection("c").limit(50).get(
      [&](QuerySnapshot s) { snapshot = std::move(s); },
      [](const PluginError& e) { FAIL() << e.text(); });
  ASSERT_TRUE(waitFor(*loop_, [&] { return snapshot.has_value(); }));
  ASSERT_EQ(snapshot->docs.size(), 1u);
  EXPECT_EQ(snapshot->docs[0].id, "r1");
  EXPECT_EQ(snapshot->docs[0].reference.path(), "c/r1");
  EXPECT_EQ(snapshot->docs[0].data.at("bib"), cloud::FieldValue(std::int64_t{12}));
  // The comparison is exact, so the message may carry no fields beyond method, app name, path and
  // limit.
  EXPECT_EQ(received_.at(0), nlohmann::json({{"method", firestore_channel::kQueryGet},
                                             {"appName", kDefaultAppName},
                                             {"path", "c"},
                                             {"limit", 50}}));
}

TEST_F(AppSideTest, ACommitSendsOneDeletePerRemovedDocument) {
  fakeChannel(firestore_channel::kChannel,
              [](engine::Responder& responder) { responder.result(nlohmann::json::object()); });
  FirebaseFirestore db = FirebaseFirestore::instanceFor(*app_);
  WriteBatch batch = db.batch();
  // remove returns the batch so calls chain, and each removed document becomes one delete write
  // with its full path, in call order.
  batch.remove(db.collection("c").doc("r1")).remove(db.collection("c").doc("r2"));
  bool committed = false;
  batch.commit([&] { committed = true; }, [](const PluginError& e) { FAIL() << e.text(); });
  ASSERT_TRUE(waitFor(*loop_, [&] { return committed; }));
  EXPECT_EQ(received_.at(0).at("writes"),
            nlohmann::json::parse(R"([{"delete":"c/r1"},{"delete":"c/r2"}])"));
}

TEST_F(AppSideTest, SnapshotsArriveInOrderAndStopAtCancel) {
  std::optional<engine::EventSink> sink;
  // The fake stream handler keeps its sink so the test can push events after the listen has
  // started.
  engine::EventChannel snapshots(messenger_.handle(), firestore_channel::kSnapshotsChannel,
                                 [&](const nlohmann::json& arguments, engine::EventSink s) {
                                   EXPECT_EQ(arguments.at("path"), "c");
                                   sink = s;
                                   // Returning no error accepts the listen.
                                   return std::nullopt;
                                 });
  std::vector<ChangeSnapshot> got;
  ListenerSubscription subscription =
      FirebaseFirestore::instanceFor(*app_).collection("c").snapshots(
          [&](const ChangeSnapshot& s) { got.push_back(s); });
  ASSERT_TRUE(waitFor(*loop_, [&] { return sink.has_value(); }));
  const DocumentChange added{DocumentChangeType::added, {"r1", "c/r1", {}}};
  const DocumentChange removed{DocumentChangeType::removed, {"r1", "c/r1", {}}};
  // Two events are pushed, each with one change, and they must arrive as two separate snapshots in
  // the order sent.
  sink->event({{"changes", {firestore_channel::encodeChange(added)}}});
  sink->event({{"changes", {firestore_channel::encodeChange(removed)}}});
  ASSERT_TRUE(waitFor(*loop_, [&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].docChanges, std::vector<DocumentChange>{added});
  EXPECT_EQ(got[1].docChanges, std::vector<DocumentChange>{removed});

  subscription.cancel();
  sink->event({{"changes", {firestore_channel::encodeChange(added)}}});
  // Cancelling tells the native side, which deactivates the sink; the event pushed after cancel
  // must not reach the handler.
  ASSERT_TRUE(waitFor(*loop_, [&] { return !sink->active(); })) << "the native side is told";
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(AppSideTest, AStreamErrorReachesTheErrorHandlerInThePluginsForm) {
  std::optional<engine::EventSink> sink;
  engine::EventChannel snapshots(messenger_.handle(), firestore_channel::kSnapshotsChannel,
                                 [&](const nlohmann::json&, engine::EventSink s) {
                                   sink = s;
                                   return std::nullopt;
                                 });
  std::optional<PluginError> error;
  ListenerSubscription subscription =
      FirebaseFirestore::instanceFor(*app_).collection("c").snapshots(
          [](const ChangeSnapshot&) { FAIL(); }, [&](const PluginError& e) { error = e; });
  ASSERT_TRUE(waitFor(*loop_, [&] { return sink.has_value(); }));
  // The stream error carries a code, a message and empty details; the app side wraps it with the
  // database plugin's name.
  sink->error({"permission-denied", "Missing or insufficient permissions.", {}});
  ASSERT_TRUE(waitFor(*loop_, [&] { return error.has_value(); }));
  EXPECT_EQ(error->text(),
            "[cloud_firestore/permission-denied] Missing or insufficient permissions.");
  // A stream error ends the subscription without any call to cancel.
  EXPECT_FALSE(subscription.active());
}

}  // namespace
}  // namespace tessivar::plugins
