/*
 * Drives Win32Window through a RecordingWindow subclass that counts its hooks and logs every
 * message its handler sees. The monitor DPI is faked, and for theme and failure tests
 * RegGetValueW, DwmSetWindowAttribute and CreateWindowExW are replaced through the executable's
 * import table. The tables check the physical geometry handed to CreateWindowExW, which monitor is
 * asked for its DPI, and how AppsUseLightTheme maps to the dark title bar. The single tests cover
 * hook order, WM_QUIT on close, class registration tied to the last live object, child layout and
 * focus, and the DPI and colour-change messages. Each test starts at 96 DPI with no WM_QUIT
 * waiting.
 */
#include "host/win32_window.h"

#include <gtest/gtest.h>

#include <dwmapi.h>

#include <optional>
#include <string>
#include <vector>

#include "host/tests/fake_monitor_dpi.h"
#include "host/tests/import_patch.h"

namespace tessivar::host {
namespace {

// Counts the creation and destruction hooks, logs each message that reaches HandleWindowMessage,
// and lets a test make the creation hook fail; every call still reaches Win32Window's own
// handling.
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
      // CREATESTRUCTW carries x, y, cx and cy; right and bottom are origin plus size, so 10,10
      // with 1280x720 gives 10,10,1290,730.
      requested = RECT{create->x, create->y, create->x + create->cx, create->y + create->cy};
    }
    return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
  }
  bool OnWindowCreated() override {
    ++created;
    // The base hook is called first and its result is ANDed with createResult, so the base hook
    // runs even when the test makes creation fail.
    return Win32Window::OnWindowCreated() && createResult;
  }
  void OnWindowDestroying() override {
    ++destroying;
    Win32Window::OnWindowDestroying();
  }
};

bool quitPosted() {
  MSG msg;
  // PM_REMOVE takes the WM_QUIT out, so each call answers for one posted quit.
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

class Win32WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    SetFakeMonitorDpi(96);
    // Drains any WM_QUIT left by an earlier test on this thread, so quitPosted later sees only
    // this test's.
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
  // One query per creation, made through the fake that SetFakeMonitorDpi answers.
  ASSERT_EQ(MonitorsAskedForDpi().size(), 1u) << "the DPI comes from the engine's query";
  // What was asked of CreateWindowExW: the display may clamp the real window.
  EXPECT_EQ(window.requested.left, c.expected.left);
  EXPECT_EQ(window.requested.top, c.expected.top);
  EXPECT_EQ(window.requested.right, c.expected.right);
  EXPECT_EQ(window.requested.bottom, c.expected.bottom);
  EXPECT_FALSE(IsWindowVisible(window.handle())) << "created hidden";
}

// At 144 DPI the scale is 1.5: 10 gives 15, 1280 gives 1920 and 720 gives 1080, so right is
// 15+1920=1935 and bottom 15+1080=1095. At 120 DPI it is 1.25, truncated toward zero: -5 gives
// -6.25, then -6; 400 gives 500, so right is -6+500=494; 300 gives 375, so bottom is 12+375=387.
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
  // CreateNativeWindow starts with DestroyNativeWindow, whose hook runs even when there is no
  // window.
  EXPECT_EQ(window.destroying, 1) << "the hook runs also when nothing was created yet";
  EXPECT_EQ(window.created, 1);
  EXPECT_TRUE(IsWindowClassRegistered());
}

TEST_F(Win32WindowTest, TheHandlerNeverSeesMessagesBeforeNcCreate) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"routing", {10, 10}, {200, 100}));
  ASSERT_FALSE(window.messages.empty());
  for (UINT message : window.messages) {
    // WM_NCCREATE is consumed in HostWindowProcedure to bind the object, so the handler's log
    // never holds it, yet WM_CREATE does arrive.
    EXPECT_NE(message, static_cast<UINT>(WM_NCCREATE));
  }
  EXPECT_NE(std::find(window.messages.begin(), window.messages.end(), WM_CREATE),
            window.messages.end());
}

TEST_F(Win32WindowTest, DestroyNativeWindowRunsTheHookTwiceAndPostsQuitWhenAsked) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"quit", {10, 10}, {200, 100}));
  window.SetQuitWhenClosed(true);
  // Reset after creation, whose own DestroyNativeWindow already ran the hook once.
  window.destroying = 0;
  window.DestroyNativeWindow();
  EXPECT_EQ(window.destroying, 2) << "once itself, once inside WM_DESTROY";
  EXPECT_EQ(window.handle(), nullptr);
  EXPECT_TRUE(quitPosted());
}

TEST_F(Win32WindowTest, ClosingWithoutQuitWhenClosedPostsNoQuit) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"noquit", {10, 10}, {200, 100}));
  // A plain DestroyWindow goes through WM_DESTROY without calling DestroyNativeWindow first, and
  // still clears the handle.
  DestroyWindow(window.handle());
  EXPECT_EQ(window.handle(), nullptr);
  EXPECT_FALSE(quitPosted());
}

TEST_F(Win32WindowTest, RecreatingDestroysTheOldWindowFirst) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"first", {10, 10}, {200, 100}));
  HWND first = window.handle();
  window.SetQuitWhenClosed(true);
  // The second CreateNativeWindow first destroys the old window, whose WM_DESTROY sees
  // quitWhenClosed set.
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
    // Destroying one of two objects leaves the count at 1, so the class stays registered.
    first.reset();
    EXPECT_TRUE(IsWindowClassRegistered());
    EXPECT_EQ(LiveWindowCount(), 1);
  }
  // The second object's destructor brought the count to zero, and its DestroyNativeWindow
  // unregistered the class; GetClassInfoW confirms this on the system's side.
  EXPECT_FALSE(IsWindowClassRegistered());
  EXPECT_EQ(LiveWindowCount(), 0);
  WNDCLASSW info;
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), kHostWindowClassName, &info));
}

TEST_F(Win32WindowTest, AFailingCreationHookKeepsTheHiddenWindow) {
  RecordingWindow window;
  window.createResult = false;
  // CreateNativeWindow returns false, yet the window and its handle stay; only a failing
  // CreateWindowExW leaves no window.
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
  // AttachChildContent reparents the child and sizes it to the client rectangle at once.
  window.AttachChildContent(child);
  RECT client = window.ClientAreaRect();
  RECT childRect{};
  GetClientRect(child, &childRect);
  EXPECT_EQ(childRect.right, client.right);
  EXPECT_EQ(childRect.bottom, client.bottom);

  // The size change sends WM_SIZE, whose handler refits the child to the new client area.
  SetWindowPos(window.handle(), nullptr, 0, 0, 600, 500, SWP_NOZORDER | SWP_NOACTIVATE);
  client = window.ClientAreaRect();
  GetClientRect(child, &childRect);
  EXPECT_EQ(childRect.right, client.right);
  EXPECT_EQ(childRect.bottom, client.bottom);
}

TEST_F(Win32WindowTest, ShowNativeWindowReportsWhetherItWasVisibleBefore) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"show", {10, 10}, {200, 100}));
  // The first show finds the window hidden; the second finds it visible.
  EXPECT_FALSE(window.ShowNativeWindow());
  EXPECT_TRUE(IsWindowVisible(window.handle()));
  EXPECT_TRUE(window.ShowNativeWindow());
}

struct MonitorCase {
  const char* name;
  Win32Window::Point origin;
};

class Win32WindowMonitor : public Win32WindowTest,
                           public testing::WithParamInterface<MonitorCase> {};

// One virtual screen here: this shows the query gets the monitor of the
// unscaled origin, or the nearest one, never none.
TEST_P(Win32WindowMonitor, TheDpiIsAskedOfTheMonitorNearestToTheUnscaledOrigin) {
  SetFakeMonitorDpi(144);
  const POINT origin{GetParam().origin.x, GetParam().origin.y};
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"monitor", GetParam().origin, {200, 100}));
  ASSERT_EQ(MonitorsAskedForDpi().size(), 1u);
  EXPECT_NE(MonitorsAskedForDpi()[0], nullptr);
  // MonitorFromPoint with the same unscaled point and fallback gives the monitor
  // CreateNativeWindow asked about; -30000,-30000 and 30000,30000 lie off the screen and still get
  // the nearest monitor.
  EXPECT_EQ(MonitorsAskedForDpi()[0], MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST));
}

INSTANTIATE_TEST_SUITE_P(Table, Win32WindowMonitor,
                         testing::Values(MonitorCase{"on_the_monitor", {10, 10}},
                                         MonitorCase{"on_no_monitor", {-30000, -30000}},
                                         MonitorCase{"far_right_below", {30000, 30000}}),
                         [](const testing::TestParamInfo<MonitorCase>& p) { return p.param.name; });

// The user's theme setting and the title bar, both at the edge: the registry
// read and the DWM call are answered and recorded here.
struct ThemeFake {
  std::optional<DWORD> lightTheme;
  std::vector<std::wstring> reads;  // "<HKCU?>|<key>|<value>|<flags>"
  struct DwmCall {
    HWND window;
    DWORD attribute;
    BOOL value;
    DWORD size;
  };
  std::vector<DwmCall> dwmCalls;
};
// Global because the fakes are plain function pointers in the import table and cannot capture
// state; Win32WindowTheme resets it in SetUp.
ThemeFake theme;

LSTATUS WINAPI fakeRegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type,
                                PVOID data, LPDWORD size) {
  theme.reads.push_back(std::wstring(key == HKEY_CURRENT_USER ? L"HKCU" : L"other") + L"|" +
                        subKey + L"|" + value + L"|" + std::to_wstring(flags));
  // A missing setting, or a buffer too small for a DWORD, answers ERROR_FILE_NOT_FOUND, as a
  // missing value would.
  if (!theme.lightTheme || data == nullptr || size == nullptr || *size < sizeof(DWORD)) {
    return ERROR_FILE_NOT_FOUND;
  }
  *static_cast<DWORD*>(data) = *theme.lightTheme;
  *size = sizeof(DWORD);
  if (type != nullptr) {
    *type = REG_DWORD;
  }
  return ERROR_SUCCESS;
}

HRESULT WINAPI fakeDwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  // Records only the BOOL the value points at, which is what ApplySystemTheme passes together with
  // its size.
  theme.dwmCalls.push_back({window, attribute, *static_cast<const BOOL*>(value), size});
  return S_OK;
}

class Win32WindowTheme : public Win32WindowTest {
 protected:
  void SetUp() override {
    Win32WindowTest::SetUp();
    theme = ThemeFake{};
    // The patches are members, so they are made before SetUp runs; a null original means the
    // executable does not import that function by name, and the test stops here.
    ASSERT_TRUE(registry.active() && dwm.active());
  }
  test_support::ScopedImportPatch registry{GetModuleHandleW(nullptr), "ADVAPI32.dll",
                                           "RegGetValueW",
                                           reinterpret_cast<void*>(&fakeRegGetValueW)};
  test_support::ScopedImportPatch dwm{GetModuleHandleW(nullptr), "dwmapi.dll",
                                      "DwmSetWindowAttribute",
                                      reinterpret_cast<void*>(&fakeDwmSetWindowAttribute)};
};

struct ThemeCase {
  const char* name;
  std::optional<DWORD> lightTheme;
  std::optional<BOOL> dark;  // none: the title bar is left alone
};

class Win32WindowThemeTable : public Win32WindowTheme,
                              public testing::WithParamInterface<ThemeCase> {};

TEST_P(Win32WindowThemeTable, TheTitleBarFollowsAppsUseLightTheme) {
  theme.lightTheme = GetParam().lightTheme;
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"theme", {10, 10}, {200, 100}));
  // Exactly one read, of HKCU's Personalize key, asking for a DWORD only.
  EXPECT_EQ(theme.reads,
            (std::vector<std::wstring>{
                L"HKCU|Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize|"
                L"AppsUseLightTheme|" +
                std::to_wstring(RRF_RT_REG_DWORD)}));
  // A missing setting must bring no DWM call at all.
  if (!GetParam().dark) {
    EXPECT_TRUE(theme.dwmCalls.empty());
    return;
  }
  ASSERT_EQ(theme.dwmCalls.size(), 1u);
  EXPECT_EQ(theme.dwmCalls[0].window, window.handle());
  EXPECT_EQ(theme.dwmCalls[0].attribute, 20u) << "DWMWA_USE_IMMERSIVE_DARK_MODE";
  EXPECT_EQ(theme.dwmCalls[0].value, *GetParam().dark);
  EXPECT_EQ(theme.dwmCalls[0].size, sizeof(BOOL));
}

// Zero means dark; 1 and 7 both mean light, so only zero turns dark mode on; a missing value
// leaves the title bar alone.
INSTANTIATE_TEST_SUITE_P(
    Table, Win32WindowThemeTable,
    testing::Values(ThemeCase{"zero_is_dark", 0, TRUE}, ThemeCase{"one_is_light", 1, FALSE},
                    ThemeCase{"other_values_are_light", 7, FALSE},
                    ThemeCase{"missing_leaves_it", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<ThemeCase>& p) { return p.param.name; });

TEST_F(Win32WindowTheme, AColourChangeReadsTheSettingAfresh) {
  theme.lightTheme = 0;
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"theme", {10, 10}, {200, 100}));
  // The setting changes after creation; the colour-change message must read it again rather than
  // reuse the first answer.
  theme.lightTheme = 1;
  EXPECT_EQ(SendMessageW(window.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
  ASSERT_EQ(theme.dwmCalls.size(), 2u);
  EXPECT_EQ(theme.dwmCalls[0].value, TRUE);
  EXPECT_EQ(theme.dwmCalls[1].value, FALSE);
}

HWND WINAPI failingCreateWindowExW(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                                   HINSTANCE, LPVOID) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

TEST_F(Win32WindowTheme, WhenTheWindowCannotBeCreatedNeitherThemeNorCreationHookRuns) {
  theme.lightTheme = 0;
  RecordingWindow window;
  {
    // Scoped so that only this creation fails; the patch is undone before the checks below.
    test_support::ScopedImportPatch failing(GetModuleHandleW(nullptr), "USER32.dll",
                                            "CreateWindowExW",
                                            reinterpret_cast<void*>(&failingCreateWindowExW));
    ASSERT_TRUE(failing.active());
    EXPECT_FALSE(window.CreateNativeWindow(L"fails", {10, 10}, {200, 100}));
  }
  // With no window there was no theme read, no DWM call and no creation hook; only the destruction
  // hook at the start of CreateNativeWindow ran.
  EXPECT_EQ(window.created, 0);
  EXPECT_TRUE(theme.reads.empty());
  EXPECT_TRUE(theme.dwmCalls.empty());
  EXPECT_EQ(window.handle(), nullptr);
  EXPECT_TRUE(IsWindowClassRegistered()) << "the class stays registered";
}

// Every message sent to windows of the host's class, in order, as the
// system delivers it (before any window procedure).
std::vector<UINT> sentToHostWindows;
// A WH_CALLWNDPROC hook sees each sent message before the window procedure, so it also catches
// messages that arrive before WM_NCCREATE binds the object.
LRESULT CALLBACK recordSent(int code, WPARAM wparam, LPARAM lparam) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
  wchar_t name[64] = {};
  GetClassNameW(sent->hwnd, name, 64);
  // Only HC_ACTION calls are recorded; every call is passed on with CallNextHookEx.
  if (code == HC_ACTION && std::wstring(name) == kHostWindowClassName) {
    sentToHostWindows.push_back(sent->message);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(Win32WindowTest, MessagesBeforeNcCreateReachNoObject) {
  sentToHostWindows.clear();
  // A thread hook with no module handle: the callback lives in this executable, and only this
  // thread's windows are watched.
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, recordSent, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  RecordingWindow window;
  const bool created = window.CreateNativeWindow(L"early", {10, 10}, {200, 100});
  // Unhooked before the assertion, so a failed creation cannot leave the hook installed.
  UnhookWindowsHookEx(hook);
  ASSERT_TRUE(created);
  const auto ncCreate =
      std::find(sentToHostWindows.begin(), sentToHostWindows.end(), static_cast<UINT>(WM_NCCREATE));
  ASSERT_NE(ncCreate, sentToHostWindows.end());
  if (ncCreate == sentToHostWindows.begin()) {
    GTEST_SKIP() << "this system sends nothing before WM_NCCREATE";
  }
  // The object sees exactly what came after WM_NCCREATE.
  EXPECT_EQ(window.messages, std::vector<UINT>(ncCreate + 1, sentToHostWindows.end()));
}

TEST_F(Win32WindowTest, ActivationAndDeactivationBothFocusTheChild) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"focus", {10, 10}, {400, 300}));
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                               window.handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  window.AttachChildContent(child);
  window.ShowNativeWindow();
  for (WPARAM state : {static_cast<WPARAM>(WA_INACTIVE), static_cast<WPARAM>(WA_ACTIVE)}) {
    // Focus goes to the frame first, so finding the child focused afterwards shows that the
    // WM_ACTIVATE handler moved it, for WA_INACTIVE as well.
    SetFocus(window.handle());
    EXPECT_EQ(SendMessageW(window.handle(), WM_ACTIVATE, state, 0), 0);
    EXPECT_EQ(GetFocus(), child) << "activation state " << state;
  }
}

TEST_F(Win32WindowTest, ADpiChangeTakesTheSuggestedRectangleAndTheChildFollows) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"dpi change", {10, 10}, {400, 300}));
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                               window.handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  window.AttachChildContent(child);
  // A 600 by 450 rectangle at 20,30; the window must take it exactly as given.
  RECT suggested{20, 30, 620, 480};
  EXPECT_EQ(SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  RECT now{};
  GetWindowRect(window.handle(), &now);
  EXPECT_EQ(now.left, 20);
  EXPECT_EQ(now.top, 30);
  EXPECT_EQ(now.right - now.left, 600);
  EXPECT_EQ(now.bottom - now.top, 450);
  RECT client = window.ClientAreaRect();
  RECT childRect{};
  GetClientRect(child, &childRect);
  // The resize sends WM_SIZE, which refits the child to the new client area.
  EXPECT_EQ(childRect.right, client.right);
  EXPECT_EQ(childRect.bottom, client.bottom);
}

}  // namespace
}  // namespace tessivar::host
