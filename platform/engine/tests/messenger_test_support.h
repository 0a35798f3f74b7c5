// What the messenger's tests share: a loop, a messenger on it, and ways to
// run the loop until something has happened.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/messenger.h"
#include "platform/engine/messenger_client.h"
#include "platform/runtime/event_loop.h"

namespace tessivar::engine::testing {

class MessengerTest : public ::testing::Test {
 protected:
  MessengerTest() { messenger.emplace(*loop); }

  TessivarMessenger* handle() { return messenger->handle(); }
  MessengerClient client() { return MessengerClient(handle()); }

  bool runUntil(const std::function<bool()>& done) {
    return loop->runUntil(done, std::chrono::seconds(10));
  }

  // Sends and runs the loop until the reply is there.
  std::optional<Reply> call(const std::string& channel, const Json& message) {
    std::optional<Reply> reply;
    EXPECT_TRUE(client().send(channel, message, [&reply](Reply r) { reply = std::move(r); }));
    runUntil([&] { return reply.has_value(); });
    return reply;
  }

  // Runs everything already on its way. A round trip to a channel without
  // handler comes back after every task queued before it; the tasks those
  // tasks queue (replies to what they delivered) need another round, and
  // nothing in these tests goes deeper than that.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      std::optional<Reply> reply = call("test/settle", nullptr);
      ASSERT_TRUE(reply.has_value());
    }
  }

  std::unique_ptr<runtime::EventLoop> loop = runtime::makeEventLoop();
  std::optional<Messenger> messenger;
};

}  // namespace tessivar::engine::testing
