#include "host/engine_host_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "host/tests/recording_plugin_registration.h"

namespace tessivar::host {
namespace {

// Built beside this test: it shows what the engine told it in a STATIC
// control (id 1) of the view and claims WM_APP + 7 with the result 42.
constexpr wchar_t kProbeApp[] = L"engine_probe_app.dll";
constexpr UINT kClaimedMessage = WM_APP + 7;

// Dispatches this thread's messages until `done` or the time is up.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  return true;
}

class TestHostWindow : public EngineHostWindow {
 public:
  using EngineHostWindow::EngineHostWindow;
  HWND handle() const { return windowHandle(); }
};

EngineProject probeProject() {
  EngineProject project;
  project.appLibraryPath = kProbeApp;
  project.arguments = {"one"};
  return project;
}

HWND viewOf(HWND host) {
  return GetWindow(host, GW_CHILD);
}

std::wstring probeStatus(HWND host) {
  wchar_t text[512] = {};
  GetWindowTextW(GetDlgItem(viewOf(host), 1), text, 512);
  return text;
}

class EngineHostWindowTest : public testing::Test {
 protected:
  void SetUp() override { Registrations().clear(); }
};

TEST_F(EngineHostWindowTest, RegistersThePluginsOnceThenEmbedsTheViewAndShowsOnTheFirstFrame) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  ASSERT_EQ(Registrations().size(), 1u);
  EXPECT_NE(Registrations()[0].engine, nullptr);
  HWND view = viewOf(window.handle());
  EXPECT_NE(Registrations()[0].viewParent, window.handle()) << "registered before embedding";

  ASSERT_NE(view, nullptr) << "the engine's view is the window's child";
  RECT client{}, viewRect{};
  GetClientRect(window.handle(), &client);
  GetClientRect(view, &viewRect);
  EXPECT_EQ(viewRect.right, client.right);
  EXPECT_EQ(viewRect.bottom, client.bottom);

  EXPECT_TRUE(pumpUntil([&] { return IsWindowVisible(window.handle()) != 0; }));
  EXPECT_NE(probeStatus(window.handle()).find(L"args=one"), std::wstring::npos)
      << "the project's arguments reach the application";
}

TEST_F(EngineHostWindowTest, TheWindowIsShownOnlyAfterTheFirstFrame) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(window.handle()) != 0; }));
  ShowWindow(window.handle(), SW_HIDE);
  // Another frame: the callback ran once and was dropped.
  SendMessageW(window.handle(), WM_FONTCHANGE, 0, 0);
  pumpUntil([&] { return probeStatus(window.handle()).find(L"fonts=1") != std::wstring::npos; });
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(IsWindowVisible(window.handle()));
}

TEST_F(EngineHostWindowTest, AMessageTheEngineHandlesNeverReachesTheHost) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  EXPECT_EQ(SendMessageW(window.handle(), kClaimedMessage, 0, 0), 42);
}

TEST_F(EngineHostWindowTest, FontChangesReloadTheEnginesFonts) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  SendMessageW(window.handle(), WM_FONTCHANGE, 0, 0);
  EXPECT_TRUE(pumpUntil([&] {
    return probeStatus(window.handle()).find(L"fonts=1") != std::wstring::npos;
  })) << std::string(probeStatus(window.handle()).begin(), probeStatus(window.handle()).end());
}

TEST_F(EngineHostWindowTest, ClosingTheWindowEndsTheEngineAndItsView) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  HWND view = viewOf(window.handle());
  window.SetQuitWhenClosed(true);
  DestroyWindow(window.handle());
  EXPECT_FALSE(IsWindow(view));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

struct FailureCase {
  const char* name;
  const wchar_t* library;
  const char* entryPoint;
};

class EngineHostWindowFailure : public EngineHostWindowTest,
                                public testing::WithParamInterface<FailureCase> {};

TEST_P(EngineHostWindowFailure, CreationFailsWithoutRegisteringOrShowing) {
  EngineProject project;
  project.appLibraryPath = GetParam().library;
  project.entryPointName = GetParam().entryPoint;
  TestHostWindow window(project);
  EXPECT_FALSE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  EXPECT_TRUE(Registrations().empty());
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));  // nor later
  EXPECT_FALSE(IsWindowVisible(window.handle()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineHostWindowFailure,
    testing::Values(FailureCase{"missing_library", L"no_such_app.dll", ""},
                    FailureCase{"library_without_entry", L"engine_no_entry_app.dll", ""},
                    FailureCase{"unknown_entry_point", kProbeApp, "no_such_entry"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tessivar::host
