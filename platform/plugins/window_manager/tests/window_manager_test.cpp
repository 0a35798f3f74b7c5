// The window manager's app side against a fake native side on a real
// messenger: what each request sends, and how replies and errors come back.
#include "platform/plugins/window_manager/window_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/tests/messenger_test_support.h"
#include "platform/plugins/window_manager/window_manager_channel.h"

namespace tessivar::plugins {
namespace {

using engine::Json;
using engine::Responder;

// Puts a WindowManager on the messenger's client and lets each test install a handler on the
// window manager channel as the fake native side.
class WindowManagerAppSideTest : public engine::testing::MessengerTest {
 protected:
  // A native side that records every message and answers `answer`.
  void fakeNativeSide(std::function<void(const Json& message, Responder& responder)> answer) {
    // Each call assigns a new handler to native, so a test can change the answer midway. received
    // is never cleared, so it keeps every message across calls.
    native = engine::ChannelHandler(handle(), window_manager::kChannel,
                                    [this, answer](const Json& message, Responder& responder) {
                                      received.push_back(message);
                                      answer(message, responder);
                                    });
  }

  // This member is declared before native, so it exists before any fake is installed; a request
  // made with no fake installed has no handler to reach.
  WindowManager windowManager{client()};
  engine::ChannelHandler native;
  std::vector<Json> received;
};

struct RequestCase {
  const char* name;
  // Wraps one WindowManager method with its arguments, so a single test body can drive every
  // command with the same Done.
  std::function<void(const WindowManager&, WindowManager::Done)> call;
  // The exact JSON the native side must receive.
  Json expected;
};

void PrintTo(const RequestCase& each, std::ostream* out) {
  *out << each.name;
}

class Requests : public WindowManagerAppSideTest,
                 public ::testing::WithParamInterface<RequestCase> {};

// The fake answers null, which must complete Done, and exactly one message must have been sent.
TEST_P(Requests, SendTheMethodAndArgumentsAndCompleteOnTheReply) {
  fakeNativeSide([](const Json&, Responder& responder) { responder.result(nullptr); });
  bool done = false;
  GetParam().call(windowManager, [&done] { done = true; });

  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], GetParam().expected);
}

// Builds the wire shape with empty-object arguments by default, matching what commands without
// parameters send.
Json message(const char* method, Json arguments = Json::object()) {
  return {{"method", method}, {"arguments", std::move(arguments)}};
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, Requests,
    ::testing::Values(
        RequestCase{"EnsureInitialized",
                    [](const WindowManager& w, WindowManager::Done d) { w.ensureInitialized(d); },
                    message("ensureInitialized")},
        RequestCase{
            "WaitUntilReadyToShow",
            [](const WindowManager& w, WindowManager::Done d) { w.waitUntilReadyToShow(d); },
            message("waitUntilReadyToShow")},
        RequestCase{"NotResizable",
                    [](const WindowManager& w, WindowManager::Done d) { w.setResizable(false, d); },
                    message("setResizable", {{"value", false}})},
        RequestCase{
            "Minimizable",
            [](const WindowManager& w, WindowManager::Done d) { w.setMinimizable(true, d); },
            message("setMinimizable", {{"value", true}})},
        RequestCase{
            "NotMaximizable",
            [](const WindowManager& w, WindowManager::Done d) { w.setMaximizable(false, d); },
            message("setMaximizable", {{"value", false}})},
        RequestCase{
            "DarkBrightness",
            [](const WindowManager& w, WindowManager::Done d) { w.setBrightness("dark", d); },
            message("setBrightness", {{"brightness", "dark"}})},
        RequestCase{"TitleAsUtf8",
                    [](const WindowManager& w, WindowManager::Done d) {
                      w.setTitle("Tessivar V2.1.0 (14) \xC3\xA9", d);
                    },
                    message("setTitle", {{"title", "Tessivar V2.1.0 (14) \xC3\xA9"}})},
        RequestCase{
            "NormalTitleBarWithButtons",
            [](const WindowManager& w, WindowManager::Done d) {
              w.setTitleBarStyle("normal", true, d);
            },
            message("setTitleBarStyle", {{"style", "normal"}, {"windowButtonVisibility", true}})},
        RequestCase{
            "LeaveFullScreen",
            [](const WindowManager& w, WindowManager::Done d) { w.setFullScreen(false, d); },
            message("setFullScreen", {{"value", false}})},
        RequestCase{"Unmaximize",
                    [](const WindowManager& w, WindowManager::Done d) { w.unmaximize(d); },
                    message("unmaximize")},
        RequestCase{"Restore", [](const WindowManager& w, WindowManager::Done d) { w.restore(d); },
                    message("restore")},
        RequestCase{"SizeInLogicalPixels",
                    [](const WindowManager& w, WindowManager::Done d) { w.setSize(400, 350, d); },
                    message("setSize", {{"width", 400.0}, {"height", 350.0}})},
        RequestCase{
            "ShownInTheTaskbar",
            [](const WindowManager& w, WindowManager::Done d) { w.setSkipTaskbar(false, d); },
            message("setSkipTaskbar", {{"value", false}})},
        RequestCase{"Show", [](const WindowManager& w, WindowManager::Done d) { w.show(d); },
                    message("show")},
        RequestCase{"Focus", [](const WindowManager& w, WindowManager::Done d) { w.focus(d); },
                    message("focus")}),
    [](const ::testing::TestParamInfo<RequestCase>& each) { return each.param.name; });

struct QuestionCase {
  const char* name;
  // A pointer to a const member, so one list covers every yes-or-no question with the same answer
  // and error signature.
  void (WindowManager::*ask)(WindowManager::Answer, ErrorHandler) const;
  const char* method;
};

void PrintTo(const QuestionCase& each, std::ostream* out) {
  *out << each.name;
}

class Questions : public WindowManagerAppSideTest,
                  public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(Questions, AnswerWhatTheNativeSideSays) {
  // Both states are tried, so an answer that is fixed to true or to false cannot pass.
  for (bool state : {true, false}) {
    fakeNativeSide([state](const Json&, Responder& responder) { responder.result(state); });
    // The empty ErrorHandler is passed because no error is expected here.
    std::optional<bool> answer;
    (windowManager.*GetParam().ask)([&answer](bool a) { answer = a; }, {});

    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, state);
    // back() is used because received keeps the messages from earlier iterations.
    EXPECT_EQ(received.back(), message(GetParam().method));
  }
}

// A string where a bool is expected must go to onError as kInvalidReply, tagged with the plugin's
// name, and must never reach the answer callback.
TEST_P(Questions, ReplyThatIsNotABooleanIsAnInvalidReply) {
  fakeNativeSide([](const Json&, Responder& responder) { responder.result("yes"); });
  std::optional<PluginError> error;
  bool answered = false;
  (windowManager.*GetParam().ask)([&answered](bool) { answered = true; },
                                  [&error](const PluginError& e) { error = e; });

  ASSERT_TRUE(runUntil([&] { return error.has_value(); }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(error->plugin, "window_manager");
  EXPECT_EQ(error->code, engine::error_code::kInvalidReply);
}

INSTANTIATE_TEST_SUITE_P(
    EveryQuestion, Questions,
    ::testing::Values(QuestionCase{"IsFullScreen", &WindowManager::isFullScreen, "isFullScreen"},
                      QuestionCase{"IsMaximized", &WindowManager::isMaximized, "isMaximized"},
                      QuestionCase{"IsMinimized", &WindowManager::isMinimized, "isMinimized"}),
    [](const ::testing::TestParamInfo<QuestionCase>& each) { return each.param.name; });

// The native side's code and message are passed through unchanged into the PluginError, and the
// Done continuation must not run.
TEST_F(WindowManagerAppSideTest, ErrorOfTheNativeSideReachesOnErrorOnly) {
  fakeNativeSide(
      [](const Json&, Responder& responder) { responder.error("no-window", "Not yet"); });
  bool done = false;
  std::optional<PluginError> error;
  windowManager.setTitle(
      "x", [&done] { done = true; }, [&error](const PluginError& e) { error = e; });

  ASSERT_TRUE(runUntil([&] { return error.has_value(); }));
  EXPECT_FALSE(done);
  EXPECT_EQ(*error, (PluginError{"window_manager", "no-window", "Not yet"}));
}

// No fake is installed, so nothing handles the channel; Done is left empty because only the error
// matters.
TEST_F(WindowManagerAppSideTest, NoNativeSideFailsWithChannelNotFound) {
  std::optional<PluginError> error;
  windowManager.ensureInitialized({}, [&error](const PluginError& e) { error = e; });

  ASSERT_TRUE(runUntil([&] { return error.has_value(); }));
  EXPECT_EQ(error->code, engine::error_code::kChannelNotFound);
}

// The continuations are left out, so nothing signals completion. The test waits until five
// messages arrive and checks that the methods came in the order they were called.
TEST_F(WindowManagerAppSideTest, RequestsWithoutContinuationsStillReachTheNativeSideInOrder) {
  fakeNativeSide([](const Json&, Responder& responder) { responder.result(nullptr); });
  windowManager.setResizable(false);
  windowManager.setMinimizable(true);
  windowManager.setMaximizable(false);
  windowManager.setBrightness("dark");
  windowManager.setTitle("Tessivar V2.1.0 (14)");

  ASSERT_TRUE(runUntil([&] { return received.size() == 5; }));
  std::vector<std::string> methods;
  for (const auto& each : received) {
    // Converts the JSON method field to a string for the comparison.
    methods.push_back(each["method"]);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"setResizable", "setMinimizable", "setMaximizable",
                                               "setBrightness", "setTitle"}));
}

}  // namespace
}  // namespace tessivar::plugins
