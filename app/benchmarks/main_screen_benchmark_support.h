// A main screen on a real event loop, signed in with a cloud app whose
// messenger has no cloud behind it: the screen's subscription is refused,
// yet it waits for its first snapshot, which the benchmark then hands it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "app/tests/main_screen_test_support.h"
#include "platform/engine/messenger.h"
#include "platform/plugins/firebase_core/cloud_app_state.h"

namespace tessivar::app::benchmarks {

inline constexpr std::int64_t kSessionSize = 100'000;

// Record i: sequence number i % 10000 on channel i / 10000 + 1, so every
// (sequence, channel) pair names exactly one record; times rise with i.
inline std::int64_t inSqnOf(std::int64_t i) {
  return i % 10'000;
}
inline std::int64_t chNOf(std::int64_t i) {
  return i / 10'000 + 1;
}

// `count` added records in a shuffled order (ids as long as the cloud's
// generated ones), so the first snapshot's sort has work to do.
inline plugins::ChangeSnapshot addedRecords(std::int64_t count) {
  plugins::ChangeSnapshot snapshot;
  snapshot.docChanges.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "rec%017lld", static_cast<long long>(i));
    snapshot.docChanges.push_back(testing::change(
        plugins::DocumentChangeType::added, id,
        testing::recordData(100 + i % 900, inSqnOf(i), chNOf(i), 360'000'000 + i * 137)));
  }
  std::shuffle(snapshot.docChanges.begin(), snapshot.docChanges.end(), std::mt19937(7));
  return snapshot;
}

class SessionScreen {
 public:
  SessionScreen() {
    testing::resetGlobals();
    sessionNumber = 12;
    signedInUser = plugins::AuthUser{"bench-user", "op@example.com"};
    defaultCloudApp =
        plugins::CloudApp(std::make_shared<plugins::CloudApp::State>(plugins::CloudApp::State{
            engine::MessengerClient(messenger_.handle()), "[DEFAULT]", {}, {}}));
  }
  ~SessionScreen() { testing::stopLinkAndResetGlobals(tester, state); }
  SessionScreen(const SessionScreen&) = delete;
  SessionScreen& operator=(const SessionScreen&) = delete;

  // A fresh screen, waiting for its first snapshot.
  void show() {
    tester.show(
        ui::Widget::make<testing::ObservedMainScreen>(LinkEndpoint{"127.0.0.1", 0}, &state));
  }
  void deliver(const plugins::ChangeSnapshot& snapshot) {
    state->onSessionSnapshot(snapshot);
    tester.pump();
  }

  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 600}};
  std::shared_ptr<MainScreenState> state;

 private:
  engine::Messenger messenger_{tester.eventLoop()};
};

}  // namespace tessivar::app::benchmarks
