#include "host/win32_window.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/tests/fake_monitor_dpi.h"

namespace tessivar::host {
namespace {

class RecordingWindow : public Win32Window {
 public:
  int created = 0;
  int destroying = 0;
  std::vector<UINT> messages;
  bool createResult = true;
  RECT requested{};  // the geometry CreateWindowExW was given, from WM_CREATE

  HWND handle() const { return windowHandle(); }

 protected:
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    messages.push_back(message);
    if (message == WM_CREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      requested = RECT{create->x, create->y, create->x + create->cx, create->y + create->cy};
    }
    return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
  }
  bool OnWindowCreated() override {
    ++created;
    return Win32Window::OnWindowCreated() && createResult;
  }
  void OnWindowDestroying() override {
    ++destroying;
    Win32Window::OnWindowDestroying();
  }
};

bool quitPosted() {
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

class Win32WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    SetFakeMonitorDpi(96);
    while (quitPosted()) {
    }
  }
};

struct ScaleCase {
  const char* name;
  UINT dpi;
  Win32Window::Point origin;
  Win32Window::Size size;
  RECT expected;  // left, top, right, bottom in physical pixels
};

class Win32WindowScaling : public Win32WindowTest, public testing::WithParamInterface<ScaleCase> {};

TEST_P(Win32WindowScaling, CreatesTheLogicalGeometryScaledToTheMonitorDpi) {
  const ScaleCase& c = GetParam();
  SetFakeMonitorDpi(c.dpi);
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"scaled", c.origin, c.size));
  // What was asked of CreateWindowExW: the display may clamp the real window.
  EXPECT_EQ(window.requested.left, c.expected.left);
  EXPECT_EQ(window.requested.top, c.expected.top);
  EXPECT_EQ(window.requested.right, c.expected.right);
  EXPECT_EQ(window.requested.bottom, c.expected.bottom);
  EXPECT_FALSE(IsWindowVisible(window.handle())) << "created hidden";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Win32WindowScaling,
    testing::Values(
        ScaleCase{"dpi96_exact", 96, {10, 10}, {1280, 720}, {10, 10, 1290, 730}},
        ScaleCase{"dpi144", 144, {10, 10}, {1280, 720}, {15, 15, 1935, 1095}},
        ScaleCase{"dpi120_truncates", 120, {10, 10}, {1280, 720}, {12, 12, 1612, 912}},
        ScaleCase{"dpi120_negative_toward_zero", 120, {-5, 10}, {400, 300}, {-6, 12, 494, 387}}),
    [](const testing::TestParamInfo<ScaleCase>& p) { return p.param.name; });

TEST_F(Win32WindowTest, CreationRunsTheDestructionHookFirstThenTheCreationHook) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"hooks", {10, 10}, {200, 100}));
  EXPECT_EQ(window.destroying, 1) << "the hook runs also when nothing was created yet";
  EXPECT_EQ(window.created, 1);
  EXPECT_TRUE(IsWindowClassRegistered());
}

TEST_F(Win32WindowTest, TheHandlerNeverSeesMessagesBeforeNcCreate) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"routing", {10, 10}, {200, 100}));
  ASSERT_FALSE(window.messages.empty());
  for (UINT message : window.messages) {
    EXPECT_NE(message, static_cast<UINT>(WM_NCCREATE));
  }
  EXPECT_NE(std::find(window.messages.begin(), window.messages.end(), WM_CREATE),
            window.messages.end());
}

TEST_F(Win32WindowTest, DestroyNativeWindowRunsTheHookTwiceAndPostsQuitWhenAsked) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"quit", {10, 10}, {200, 100}));
  window.SetQuitWhenClosed(true);
  window.destroying = 0;
  window.DestroyNativeWindow();
  EXPECT_EQ(window.destroying, 2) << "once itself, once inside WM_DESTROY";
  EXPECT_EQ(window.handle(), nullptr);
  EXPECT_TRUE(quitPosted());
}

TEST_F(Win32WindowTest, ClosingWithoutQuitWhenClosedPostsNoQuit) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"noquit", {10, 10}, {200, 100}));
  DestroyWindow(window.handle());
  EXPECT_EQ(window.handle(), nullptr);
  EXPECT_FALSE(quitPosted());
}

TEST_F(Win32WindowTest, RecreatingDestroysTheOldWindowFirst) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"first", {10, 10}, {200, 100}));
  HWND first = window.handle();
  window.SetQuitWhenClosed(true);
  ASSERT_TRUE(window.CreateNativeWindow(L"second", {10, 10}, {200, 100}));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(window.handle()));
  EXPECT_TRUE(quitPosted()) << "the old window's destruction posts WM_QUIT";
  EXPECT_TRUE(IsWindowClassRegistered());
}

TEST_F(Win32WindowTest, TheClassIsUnregisteredWithTheLastWindowObject) {
  {
    auto first = std::make_unique<RecordingWindow>();
    RecordingWindow second;
    ASSERT_TRUE(first->CreateNativeWindow(L"a", {10, 10}, {200, 100}));
    ASSERT_TRUE(second.CreateNativeWindow(L"b", {10, 10}, {200, 100}));
    first.reset();
    EXPECT_TRUE(IsWindowClassRegistered());
    EXPECT_EQ(LiveWindowCount(), 1);
  }
  EXPECT_FALSE(IsWindowClassRegistered());
  EXPECT_EQ(LiveWindowCount(), 0);
  WNDCLASSW info;
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), kHostWindowClassName, &info));
}

TEST_F(Win32WindowTest, AFailingCreationHookKeepsTheHiddenWindow) {
  RecordingWindow window;
  window.createResult = false;
  EXPECT_FALSE(window.CreateNativeWindow(L"hook fails", {10, 10}, {200, 100}));
  EXPECT_TRUE(IsWindow(window.handle()));
  EXPECT_FALSE(IsWindowVisible(window.handle()));
}

TEST_F(Win32WindowTest, ChildContentFillsTheClientAreaAndFollowsResizes) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"child", {10, 10}, {400, 300}));
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                               window.handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(child, nullptr);
  window.AttachChildContent(child);
  RECT client = window.ClientAreaRect();
  RECT childRect{};
  GetClientRect(child, &childRect);
  EXPECT_EQ(childRect.right, client.right);
  EXPECT_EQ(childRect.bottom, client.bottom);

  SetWindowPos(window.handle(), nullptr, 0, 0, 600, 500, SWP_NOZORDER | SWP_NOACTIVATE);
  client = window.ClientAreaRect();
  GetClientRect(child, &childRect);
  EXPECT_EQ(childRect.right, client.right);
  EXPECT_EQ(childRect.bottom, client.bottom);
}

TEST_F(Win32WindowTest, ShowNativeWindowReportsWhetherItWasVisibleBefore) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"show", {10, 10}, {200, 100}));
  EXPECT_FALSE(window.ShowNativeWindow());
  EXPECT_TRUE(IsWindowVisible(window.handle()));
  EXPECT_TRUE(window.ShowNativeWindow());
}

}  // namespace
}  // namespace tessivar::host
