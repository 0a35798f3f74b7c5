// window_manager.dll as tessivar.exe uses it: registered with a real engine's
// registrar, driven through the engine's messenger, acting on a real
// top-level window that holds the engine's view. Read back with Win32.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/plugins/dll_win32/tests/engine_fixture_win32.h"
#include "platform/plugins/window_manager/win32/window_manager_plugin.h"
#include "platform/plugins/window_manager/window_manager_channel.h"

namespace tessivar::plugins {
namespace {

using engine::Json;
namespace wm = window_manager;

class WindowManagerNativeTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so this check keeps the
    // test from registering the plugin on an engine that failed to come up.
    if (HasFatalFailure()) {
      return;
    }
    // Registering and then embedding the view gives every test a window to act on; before
    // embedding, the plugin refuses other methods with kNoWindow and holds the ready-to-show wait.
    TessivarWindowManagerRegisterWithRegistrar(registrar(wm::kRegistrarName));
    embedView();
    ShowWindow(host, SW_SHOWNORMAL);
  }

  // The reply's result; fails the test on an error.
  Json request(const char* method, Json arguments = Json::object()) {
    // The message always has the shape {"method", "arguments"}; methods without parameters get an
    // empty object.
    auto reply = call(wm::kChannel, {{"method", method}, {"arguments", std::move(arguments)}});
    // When call yields no reply, null comes back and no expectation of this helper fails, so the
    // caller's own check on the result is what catches it.
    if (!reply) {
      return nullptr;
    }
    EXPECT_TRUE(reply->ok()) << method << ": " << reply->error->code << " "
                             << reply->error->message;
    // Question methods compare this result with JSON true or false, and commands expect null.
    return reply->result;
  }

  // Styles are read from the live host window, so the tests check what Win32 holds rather than
  // what the plugin reports.
  LONG_PTR style() const { return GetWindowLongPtrW(host, GWL_STYLE); }
  LONG_PTR exStyle() const { return GetWindowLongPtrW(host, GWL_EXSTYLE); }
};

TEST_F(WindowManagerNativeTest, TitleIsSetOnTheTopLevelWindowFromUtf8) {
  // The title is sent as UTF-8 and must arrive as the UTF-16 text below, so the plugin has to
  // convert it rather than copy the bytes.
  request(wm::method::kSetTitle, {{"title", "Tessivar V2.1.0 (14) \xC3\xA9"}});

  // The buffer holds 63 characters and a terminator, which is room for the 22-character title; a
  // longer title would be cut short and fail the comparison.
  wchar_t title[64] = {};
  GetWindowTextW(host, title, 64);
  EXPECT_EQ(std::wstring(title), L"Tessivar V2.1.0 (14) \u00E9");
}

// One flag method and the GWL_STYLE bit it must clear and set.
struct StyleCase {
  const char* name;
  const char* method;
  // Compared after masking the whole style, so other bits do not affect the check.
  LONG_PTR bit;
};

// Lets gtest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const StyleCase& each, std::ostream* out) {
  *out << each.name;
}

class StyleFlags : public WindowManagerNativeTest,
                   public ::testing::WithParamInterface<StyleCase> {};

// Clearing first and then setting checks both directions, whatever the window's starting style.
TEST_P(StyleFlags, FollowTheFlagBothWays) {
  request(GetParam().method, {{"value", false}});
  EXPECT_EQ(style() & GetParam().bit, 0);
  request(GetParam().method, {{"value", true}});
  EXPECT_NE(style() & GetParam().bit, 0);
}

// The name generator returns each case's name, so the names must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    WindowStyles, StyleFlags,
    ::testing::Values(StyleCase{"Resizable", wm::method::kSetResizable, WS_THICKFRAME},
                      StyleCase{"Maximizable", wm::method::kSetMaximizable, WS_MAXIMIZEBOX},
                      StyleCase{"Minimizable", wm::method::kSetMinimizable, WS_MINIMIZEBOX}),
    [](const ::testing::TestParamInfo<StyleCase>& each) { return each.param.name; });

// Sends the four requests in start-up order. Afterwards the frame and maximize box must be gone,
// while the minimize box, caption and system menu must all remain.
TEST_F(WindowManagerNativeTest, StartUpFlagsLeaveAMinimizableFixedWindow) {
  request(wm::method::kSetResizable, {{"value", false}});
  request(wm::method::kSetMinimizable, {{"value", true}});
  request(wm::method::kSetMaximizable, {{"value", false}});
  request(wm::method::kSetTitleBarStyle, {{"style", "normal"}, {"windowButtonVisibility", true}});

  // Masking with two bits and expecting zero requires both to be cleared.
  EXPECT_EQ(style() & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(style() & (WS_MINIMIZEBOX | WS_CAPTION | WS_SYSMENU),
            WS_MINIMIZEBOX | WS_CAPTION | WS_SYSMENU);
}

// Width and height in logical pixels, as the JSON numbers the method takes.
struct SizeCase {
  const char* name;
  double width;
  double height;
};

void PrintTo(const SizeCase& each, std::ostream* out) {
  *out << each.name;
}

class Sizes : public WindowManagerNativeTest, public ::testing::WithParamInterface<SizeCase> {};

// The requested size is the outer frame, not the client area: setSize 400 by 350 must give a
// window rectangle 400 wide and 350 high.
TEST_P(Sizes, LogicalSizeIsTheOuterSizeAtTheWindowsDpi) {
  request(wm::method::kSetSize, {{"width", GetParam().width}, {"height", GetParam().height}});

  // Wine's display runs at 96 DPI: logical and physical pixels agree.
  RECT outer{};
  GetWindowRect(host, &outer);
  // static_cast truncates the double, which is exact for the whole-number cases below.
  EXPECT_EQ(outer.right - outer.left, static_cast<LONG>(GetParam().width));
  EXPECT_EQ(outer.bottom - outer.top, static_cast<LONG>(GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, Sizes,
                         ::testing::Values(SizeCase{"SessionSelection", 400, 350},
                                           SizeCase{"MainScreen", 400, 600}),
                         [](const ::testing::TestParamInfo<SizeCase>& each) {
                           return each.param.name;
                         });

// The minimized state is set with Win32 and read back through the plugin, so both the question and
// the command are checked against the real window.
TEST_F(WindowManagerNativeTest, MinimizedWindowIsRestoredThenShown) {
  ShowWindow(host, SW_MINIMIZE);
  ASSERT_EQ(request(wm::method::kIsMinimized), true);

  request(wm::method::kRestore);
  EXPECT_EQ(request(wm::method::kIsMinimized), false);

  // Minimizing a second time checks that show, and not only restore, brings an iconic window back.
  ShowWindow(host, SW_MINIMIZE);
  request(wm::method::kShow);
  EXPECT_FALSE(IsIconic(host));
  EXPECT_TRUE(IsWindowVisible(host));
}

// Only visibility is checked; focus is sent after show so that it acts on a visible window.
TEST_F(WindowManagerNativeTest, HiddenWindowIsShownByShow) {
  ShowWindow(host, SW_HIDE);
  request(wm::method::kShow);
  request(wm::method::kFocus);
  EXPECT_TRUE(IsWindowVisible(host));
}

// IsZoomed checks the plugin's answer against Win32's own state.
TEST_F(WindowManagerNativeTest, MaximizedWindowIsUnmaximized) {
  ShowWindow(host, SW_MAXIMIZE);
  ASSERT_EQ(request(wm::method::kIsMaximized), true);

  request(wm::method::kUnmaximize);
  EXPECT_EQ(request(wm::method::kIsMaximized), false);
  EXPECT_FALSE(IsZoomed(host));
}

// The frame is recorded before entering full screen. On leaving it, the width, height and caption
// must match the earlier ones; the position is not compared.
TEST_F(WindowManagerNativeTest, FullScreenIsLeftToTheEarlierFrame) {
  RECT before{};
  GetWindowRect(host, &before);
  EXPECT_EQ(request(wm::method::kIsFullScreen), false);

  request(wm::method::kSetFullScreen, {{"value", true}});
  EXPECT_EQ(request(wm::method::kIsFullScreen), true);
  // A full-screen window has no caption.
  EXPECT_EQ(style() & WS_CAPTION, 0);

  request(wm::method::kSetFullScreen, {{"value", false}});
  EXPECT_EQ(request(wm::method::kIsFullScreen), false);
  RECT after{};
  GetWindowRect(host, &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  EXPECT_EQ(style() & WS_CAPTION, WS_CAPTION);
}

// Masking with both bits and expecting exactly one of them shows the plugin swaps them and does
// not leave both set.
TEST_F(WindowManagerNativeTest, SkipTaskbarSwapsAppWindowAndToolWindow) {
  request(wm::method::kSetSkipTaskbar, {{"value", true}});
  EXPECT_EQ(exStyle() & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), WS_EX_TOOLWINDOW);

  request(wm::method::kSetSkipTaskbar, {{"value", false}});
  EXPECT_EQ(exStyle() & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW), WS_EX_APPWINDOW);
}

// With the view embedded in SetUp, both return a null result instead of waiting.
TEST_F(WindowManagerNativeTest, InitialisedAndReadyToShowOnceTheViewIsInTheWindow) {
  EXPECT_EQ(request(wm::method::kEnsureInitialized), nullptr);
  EXPECT_EQ(request(wm::method::kWaitUntilReadyToShow), nullptr);
}

// The message is whole and raw, so malformed shapes can be sent past request's wrapping.
struct RefusalCase {
  const char* name;
  Json message;
  const char* code;
};

void PrintTo(const RefusalCase& each, std::ostream* out) {
  *out << each.name;
}

class Refusals : public WindowManagerNativeTest,
                 public ::testing::WithParamInterface<RefusalCase> {};

// Uses call directly, because request would add an expectation that the reply is ok.
TEST_P(Refusals, AreAnsweredAsErrors) {
  auto reply = call(wm::kChannel, GetParam().message);
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, GetParam().code);
}

// Every case but the unknown method is an invalid argument. The cases are a missing method, a
// string where a bool belongs, a title-bar style other than "normal", a negative width, and a
// height of 1e300, which is far past what a LONG holds.
INSTANTIATE_TEST_SUITE_P(
    BadMessages, Refusals,
    ::testing::Values(
        RefusalCase{"NoMethod", Json{{"arguments", Json::object()}}, wm::error::kInvalidArgument},
        RefusalCase{"UnknownMethod", Json{{"method", "fly"}}, wm::error::kUnknownMethod},
        RefusalCase{"FlagOfTheWrongType",
                    Json{{"method", "setResizable"}, {"arguments", {{"value", "no"}}}},
                    wm::error::kInvalidArgument},
        RefusalCase{"UnknownTitleBarStyle",
                    Json{{"method", "setTitleBarStyle"},
                         {"arguments", {{"style", "hidden"}, {"windowButtonVisibility", true}}}},
                    wm::error::kInvalidArgument},
        RefusalCase{"NegativeSize",
                    Json{{"method", "setSize"}, {"arguments", {{"width", -1}, {"height", 350}}}},
                    wm::error::kInvalidArgument},
        RefusalCase{"SizeBeyondWhatWindowsHolds",
                    Json{{"method", "setSize"}, {"arguments", {{"width", 400}, {"height", 1e300}}}},
                    wm::error::kInvalidArgument}),
    [](const ::testing::TestParamInfo<RefusalCase>& each) { return each.param.name; });

// Registered but before the host embeds the view: nothing to act on yet.
class WindowManagerBeforeEmbeddingTest : public testing::EngineFixture {};

// This fixture adds no SetUp, so the test registers the plugin itself and embeds the view only
// after checking the refusal.
TEST_F(WindowManagerBeforeEmbeddingTest, ReadyToShowWaitsForTheWindowOthersAreRefused) {
  TessivarWindowManagerRegisterWithRegistrar(registrar(wm::kRegistrarName));

  auto refused = call(wm::kChannel, {{"method", "setTitle"}, {"arguments", {{"title", "x"}}}});
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  // Before embedding, ordinary methods fail at once with kNoWindow rather than waiting.
  EXPECT_EQ(refused->error->code, wm::error::kNoWindow);

  std::optional<engine::Reply> ready;
  // Sent without waiting, because this reply must stay open until the view is embedded.
  engine::MessengerClient(messenger())
      .send(wm::kChannel, {{"method", "waitUntilReadyToShow"}},
            [&ready](engine::Reply r) { ready = std::move(r); });
  // Every message already posted is handled, and the wait is still owed.
  call("tessivar/nobody", nullptr);
  // Still empty here, so the plugin held the wait rather than answering or refusing it.
  EXPECT_FALSE(ready.has_value());

  // Embedding the view must release the held wait with a successful reply.
  embedView();
  ASSERT_TRUE(pumpUntil([&] { return ready.has_value(); }));
  EXPECT_TRUE(ready->ok());
}

}  // namespace
}  // namespace tessivar::plugins
