// The whole road of one timing record, as the program takes it: the native
// sides registered on the messenger, the app side signing in and subscribing
// to a session, and a record written by a timing device (the emulator's
// administrative route) arriving as an "added" change.
#include <gtest/gtest.h>

#include <iostream>

#include "platform/plugins/cloud_firestore/firebase_firestore.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/native/plugin_registration.h"
#include "platform/plugins/tests/emulator_support.h"

namespace tessivar::plugins {
namespace {

using testing::waitFor;

// Builds the host's pieces by hand: one loop, one transport, one messenger, one cloud context over
// a memory credential store, with all three plugins registered on the messenger.
TEST(CloudRoad, ARecordWrittenToTheSessionArrivesAsAnAddedChange) {
  std::optional<std::string> url = testing::emulatorUrl();
  if (!url) {
    GTEST_SKIP() << testing::kNoEmulator;
  }
  auto loop = runtime::makeEventLoop();
  auto transport = cloud::makeHttpTransport(*loop);
  engine::Messenger messenger(*loop);
  MemoryCredentialStore credentials;
  CloudContext cloud(*loop, *transport, testing::emulatorEndpoints(*url), credentials);
  // In the host's order: cloud database, authentication, app initialisation.
  registerFirestorePlugin(messenger.handle(), cloud);
  registerAuthPlugin(messenger.handle(), cloud);
  registerCorePlugin(messenger.handle(), cloud);

  testing::EmulatorAdmin admin(*loop, *transport, *url);
  // Makes a new account through the emulator's sign-up route; its uid names the session path
  // below.
  AuthUser account = admin.signUp("correct horse");
  std::cout << "signed up " << account.email << " (" << account.uid << ")\n";

  std::optional<CloudApp> app = testing::initializeAndWait(
      *loop, engine::MessengerClient(messenger.handle()), testing::buildOptions());
  ASSERT_TRUE(app);
  FirebaseAuth auth = FirebaseAuth::instanceFor(*app);
  std::optional<AuthUser> user;
  auth.signInWithEmailAndPassword(
      account.email, "correct horse", [&](AuthUser u) { user = u; },
      [](const PluginError& e) { FAIL() << e.text(); });
  // The error callback fails the test, so only a delivered user ends this wait with success.
  ASSERT_TRUE(waitFor(*loop, [&] { return user.has_value(); }));
  std::cout << "signed in as " << user->email << "\n";

  // The session lives under the signed-in user's uid: timing_sessions/<uid>/session_data_12.
  CollectionReference session = FirebaseFirestore::instanceFor(*app)
                                    .collection("timing_sessions")
                                    .doc(user->uid)
                                    .collection("session_data_12");
  // The callback copies each snapshot in, so later checks can index them in arrival order.
  std::vector<ChangeSnapshot> snapshots;
  ListenerSubscription subscription =
      session.snapshots([&](const ChangeSnapshot& s) { snapshots.push_back(s); },
                        [](const PluginError& e) { FAIL() << e.text(); });
  // The first snapshot comes on subscribing, before any write. Waiting for it makes the write
  // below arrive as a change, not as part of the starting state.
  ASSERT_TRUE(waitFor(*loop, [&] { return snapshots.size() == 1; }));
  std::cout << "subscribed to " << session.path() << ": first snapshot with "
            << snapshots[0].docChanges.size() << " changes\n";

  // Every value is a 64-bit integer, as a timing record carries them, so the equality at the end
  // also checks that no kind changed on the way.
  const cloud::FieldMap record = {{"msgCmd", std::int64_t{0}},
                                  {"bib", std::int64_t{42}},
                                  {"chN", std::int64_t{1}},
                                  {"inSqn", std::int64_t{7}},
                                  {"time", std::int64_t{451234567}}};
  // Written over the administrative route, bypassing the app side, just as a timing device writes.
  admin.putDocument(session.path() + "/record-1", record);
  std::cout << "the timing device wrote " << session.path() << "/record-1\n";

  ASSERT_TRUE(waitFor(*loop, [&] { return snapshots.size() == 2; }));
  // The second snapshot must hold exactly this one change.
  ASSERT_EQ(snapshots[1].docChanges.size(), 1u);
  const DocumentChange& change = snapshots[1].docChanges[0];
  std::cout << "arrived: " << firestore_channel::changeTypeName(change.type) << " "
            << change.document.id << "\n";
  EXPECT_EQ(change.type, DocumentChangeType::added);
  EXPECT_EQ(change.document.id, "record-1");
  EXPECT_EQ(change.document.data, record);
}

}  // namespace
}  // namespace tessivar::plugins
