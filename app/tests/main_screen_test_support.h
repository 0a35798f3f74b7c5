// A main screen on a real event loop with the headless renderer, and timing
// peers as real loopback TCP clients.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/main_screen.h"
#include "app/socket_client.h"
#include "platform/runtime/tests/test_peer.h"
#include "platform/ui/testing/tester.h"

namespace tessivar::app::testing {

// Remembers the state the screen made, so a test can feed it snapshots.
class ObservedMainScreen : public MainScreen {
 public:
  ObservedMainScreen(LinkEndpoint link, std::shared_ptr<MainScreenState>* made)
      : MainScreen(std::move(link)), made_(made) {}
  std::shared_ptr<ui::StateBase> createState() const override {
    auto state = MainScreen::createState();
    *made_ = std::static_pointer_cast<MainScreenState>(state);
    return state;
  }

 private:
  std::shared_ptr<MainScreenState>* made_;
};

inline void resetGlobals() {
  sessionNumber.reset();
  signedInUser.reset();
  defaultCloudApp.reset();
  pluginMessenger.reset();
  serverSocket.reset();
  connectedClient.reset();
}

// Stops a server that the test left running and waits until it is down, so
// the next test starts with the link stopped; then clears the globals.
inline void stopLinkAndResetGlobals(ui::testing::Tester& tester,
                                    const std::shared_ptr<MainScreenState>& state) {
  if (state) {
    state->socketStopListen();
    tester.waitUntil([] { return serverSocket == nullptr; });
  }
  resetGlobals();
}

inline plugins::DocumentChange change(plugins::DocumentChangeType type, const std::string& id,
                                      cloud::FieldMap data) {
  return plugins::DocumentChange{
      type, plugins::DocumentSnapshot{id, "timing_sessions/u/x/" + id, std::move(data)}};
}

inline cloud::FieldMap recordData(std::int64_t bib, std::int64_t inSqn, std::int64_t chN,
                                  std::int64_t time, std::int64_t msgCmd = 0) {
  return {{"msgCmd", msgCmd}, {"bib", bib}, {"chN", chN}, {"inSqn", inSqn}, {"time", time}};
}

inline std::string frameOf(std::int64_t bib, std::int64_t inSqn, std::int64_t chN,
                           std::int64_t time) {
  return *SessionRecord::convertRecordToCorvaneProtocol(TimeRecord{"", 0, bib, chN, inSqn, time});
}

}  // namespace tessivar::app::testing
