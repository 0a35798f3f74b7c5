// The messenger across a real DLL boundary: it lives in messenger_test_module
// (with its own C++ runtime, as in engine.dll); this exe reaches it only
// through the C interface, with its own copy of the header-only wrappers, and
// drives the module's loop with a plain message loop, as the host does.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/messenger_client.h"
#include "platform/engine/messenger_events.h"
#include "platform/engine/tests/messenger_test_module_win32.h"

namespace tessivar::engine {
namespace {

using ::testing::ElementsAre;

// Get, translate, dispatch until `done` or ten seconds have passed.
bool pumpUntil(const std::function<bool()>& done) {
  // The deadline is fixed once, so the ten seconds bound the whole wait and do not restart after
  // each batch of messages.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    MSG msg;
    // Drains the queue without blocking and checks `done` after each dispatch, so the pump returns
    // as soon as a reply or event handler sets the condition, leaving later messages queued.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      if (done()) {
        return true;
      }
    }
    // Rounding up keeps a remainder under one millisecond from becoming a zero-length wait: with
    // 0.4 ms left the wait is 1 ms, and only a deadline already reached makes the pump give up.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Otherwise the thread sleeps until input arrives or the time runs out; MWMO_INPUTAVAILABLE
    // also wakes it for messages already in the queue but not yet removed.
    if (left.count() <= 0) {
      return false;
    }
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
  // Reached only when `done` already holds at the top of a round, for example after a wait woke
  // for input that a dispatch handled.
  return true;
}

class MessengerAcrossDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh messenger from the module, and TearDown closes it, so no
    // registrations or queued messages carry over between tests.
    messenger = messenger_test_module_open();
    ASSERT_NE(messenger, nullptr);
  }
  void TearDown() override { messenger_test_module_close(); }

  // Returns no value when no reply came within the pump's ten seconds; callers ASSERT on that
  // before reading the reply.
  std::optional<Reply> call(const std::string& channel, const Json& message) {
    std::optional<Reply> reply;
    EXPECT_TRUE(MessengerClient(messenger).send(channel, message,
                                                [&reply](Reply r) { reply = std::move(r); }));
    pumpUntil([&] { return reply.has_value(); });
    return reply;
  }

  // A handler that lives in this exe.
  ChannelHandler upperHandler() {
    // The handler runs in this exe; when given anything but a string it throws, and the messenger
    // returns that as a handler-failed error, which ExceptionInTheExeHandlerCrossesAsAnError
    // checks.
    return ChannelHandler(messenger, "exe/upper", [](const Json& message, Responder& responder) {
      if (!message.is_string()) {
        throw std::invalid_argument("expected a text");
      }
      std::string text = message.get<std::string>();
      // Each byte is converted as unsigned char because std::toupper is undefined for negative
      // values; "tn 12" becomes "TN 12".
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      responder.result(text);
    });
  }

  TessivarMessenger* messenger = nullptr;
};

TEST_F(MessengerAcrossDllTest, HandlerInTheDllAnswersResultsAndErrors) {
  // The module's echo channel answers with the message itself, or with the error it is given under
  // "fail", code, message and details included.
  std::optional<Reply> result = call("module/echo", {{"session", 7}});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok());
  EXPECT_EQ(result->result, (Json{{"session", 7}}));

  std::optional<Reply> error =
      call("module/echo",
           {{"fail", {{"code", "user-disabled"}, {"message", "Disabled"}, {"details", {1, 2}}}}});
  ASSERT_TRUE(error.has_value());
  ASSERT_FALSE(error->ok());
  EXPECT_EQ(error->error->code, "user-disabled");
  EXPECT_EQ(error->error->message, "Disabled");
  EXPECT_EQ(error->error->details, (Json{1, 2}));
}

TEST_F(MessengerAcrossDllTest, HandlerInTheExeAnswersWhatTheDllSends) {
  ChannelHandler upper = upperHandler();
  ASSERT_TRUE(upper.registered());

  // The relay sends "message" to the channel named by "to" and answers with that reply, so the
  // request crosses the DLL boundary in both directions.
  std::optional<Reply> reply = call("module/relay", {{"to", "exe/upper"}, {"message", "tn 12"}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok());
  EXPECT_EQ(reply->result, "TN 12");
}

TEST_F(MessengerAcrossDllTest, ExceptionInTheExeHandlerCrossesAsAnError) {
  ChannelHandler upper = upperHandler();

  std::optional<Reply> reply = call("module/relay", {{"to", "exe/upper"}, {"message", 12}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, error_code::kHandlerFailed);
  EXPECT_EQ(reply->error->message, "expected a text");
}

TEST_F(MessengerAcrossDllTest, ChannelWithoutHandlerAnswersChannelNotFound) {
  // No handler sits on "exe/nobody", so the relay's inner call fails, and the channel-not-found
  // error comes back as the relay's own answer.
  std::optional<Reply> reply = call("module/relay", {{"to", "exe/nobody"}, {"message", 1}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, error_code::kChannelNotFound);
}

TEST_F(MessengerAcrossDllTest, EventStreamFromTheDllReachesAListenerInTheExe) {
  struct Case {
    const char* end;
    std::vector<std::string> expected;
  };
  // The same three ticks end with done in one case and with an error in the other; for the error,
  // the log records the code followed by its details.
  const Case cases[] = {
      {"done", {"{\"tick\":1}", "{\"tick\":2}", "{\"tick\":3}", "done"}},
      {"error", {"{\"tick\":1}", "{\"tick\":2}", "{\"tick\":3}", "ticks-failed {\"after\":3}"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    bool over = false;
    // A new subscription is made in each round and destroyed at the end of it; by then the stream
    // is over, so its cancel sends nothing.
    EventSubscription subscription(
        messenger, "module/ticks", {{"count", 3}, {"end", c.end}},
        StreamHandlers{[&](const Json& e) { log.push_back(e.dump()); },
                       [&](const MessengerError& e) {
                         log.push_back(e.code + " " + (e.details ? e.details->dump() : ""));
                         over = true;
                       },
                       [&] {
                         log.push_back("done");
                         over = true;
                       }});
    // `over` is set only by onError or onDone, so pumping stops once the stream has ended either
    // way.
    ASSERT_TRUE(pumpUntil([&] { return over; })) << c.end;
    EXPECT_EQ(log, c.expected) << c.end;
    // The subscription has already finished when its end handler runs, so it is inactive.
    EXPECT_FALSE(subscription.active());
  }
}

TEST_F(MessengerAcrossDllTest, CancelFromTheExeReachesTheDll) {
  std::vector<std::string> log;
  EventSubscription subscription(
      messenger, "module/ticks", {{"count", 2}, {"end", "open"}},
      StreamHandlers{[&](const Json& e) { log.push_back(e.dump()); }, {}, {}});
  ASSERT_TRUE(pumpUntil([&] { return log.size() == 2; }));

  subscription.cancel();

  // Sent after the cancel, so answered after the module has handled it.
  std::optional<Reply> cancels = call("module/cancels", nullptr);
  ASSERT_TRUE(cancels.has_value());
  // The module counts exactly one cancel; both ticks arrived before it, and none arrived after.
  EXPECT_EQ(cancels->result, 1);
  EXPECT_THAT(log, ElementsAre("{\"tick\":1}", "{\"tick\":2}"));
}

}  // namespace
}  // namespace tessivar::engine
