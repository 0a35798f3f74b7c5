/*
 * Tests how EngineHostWindow starts an engine application from an EngineProject, embeds the
 * engine's view as its child, shows itself only after the first frame, routes top-level messages
 * to the engine before its own handling, and tears the engine down. Most tests create the window,
 * then pump this thread's messages with pumpUntil until an effect appears: the probe app's STATIC
 * text, the host probe log file, window visibility, or the Registrations() list. Import patches on
 * engine.dll and on this program swap in hooks that fail view creation or watch controller
 * deletions. A table of bad projects checks that creation fails without registering or showing.
 */
#include "host/engine_host_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "host/tests/host_probe_log.h"
#include "host/tests/import_patch.h"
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
  // done is checked before each pass, so an already met condition returns true at once; the
  // deadline is checked only between passes, so a slow pass can run past limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // A WM_QUIT is removed and dropped instead of ending the pump, so a quit posted during one
        // wait does not cut short later waits.
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The 5 ms sleep keeps the wait from spinning; a 200 ms limit with done always false, as used
    // below, is a fixed pump of at most about 40 passes.
    Sleep(5);
  }
  return true;
}

class TestHostWindow : public EngineHostWindow {
 public:
  using EngineHostWindow::EngineHostWindow;
  HWND handle() const { return windowHandle(); }
};

// The single argument "one" comes back as args=one in the probe's status text.
EngineProject probeProject() {
  EngineProject project;
  project.appLibraryPath = kProbeApp;
  project.arguments = {"one"};
  return project;
}

// The tests take the host's first child window to be the engine's view.
HWND viewOf(HWND host) {
  return GetWindow(host, GW_CHILD);
}

std::wstring probeStatus(HWND host) {
  wchar_t text[512] = {};
  // The status lives in control id 1 inside the view; the buffer starts zeroed, so a missing
  // control reads as an empty string.
  GetWindowTextW(GetDlgItem(viewOf(host), 1), text, 512);
  return text;
}

class EngineHostWindowTest : public testing::Test {
 protected:
  // Registrations() outlives each test, so it is emptied first and only this test's window counts.
  void SetUp() override { Registrations().clear(); }
};

TEST_F(EngineHostWindowTest, RegistersThePluginsOnceThenEmbedsTheViewAndShowsOnTheFirstFrame) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  ASSERT_EQ(Registrations().size(), 1u);
  EXPECT_NE(Registrations()[0].engine, nullptr);
  HWND view = viewOf(window.handle());
  // viewParent is recorded when the plugins are registered; differing from the host window shows
  // the view had not yet been reparented then.
  EXPECT_NE(Registrations()[0].viewParent, window.handle()) << "registered before embedding";

  ASSERT_NE(view, nullptr) << "the engine's view is the window's child";
  RECT client{}, viewRect{};
  GetClientRect(window.handle(), &client);
  GetClientRect(view, &viewRect);
  EXPECT_EQ(viewRect.right, client.right);
  EXPECT_EQ(viewRect.bottom, client.bottom);

  // The window is created hidden and only the engine's first frame shows it, hence the pump.
  EXPECT_TRUE(pumpUntil([&] { return IsWindowVisible(window.handle()) != 0; }));
  EXPECT_NE(probeStatus(window.handle()).find(L"args=one"), std::wstring::npos)
      << "the project's arguments reach the application";
}

TEST_F(EngineHostWindowTest, TheWindowIsShownOnlyAfterTheFirstFrame) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(window.handle()) != 0; }));
  // Hidden by hand, so any second show by the first-frame callback would make the final visibility
  // check fail.
  ShowWindow(window.handle(), SW_HIDE);
  // Another frame: the callback ran once and was dropped.
  SendMessageW(window.handle(), WM_FONTCHANGE, 0, 0);
  pumpUntil([&] { return probeStatus(window.handle()).find(L"fonts=1") != std::wstring::npos; });
  // Gives a late re-show 200 ms to happen before checking that the window stays hidden.
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(IsWindowVisible(window.handle()));
}

TEST_F(EngineHostWindowTest, AMessageTheEngineHandlesNeverReachesTheHost) {
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  // Only the probe app answers 42, so this result shows the engine got the message first and the
  // host's own handling was skipped.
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
  // With quit-on-close set, destroying the window must post WM_QUIT on this thread, which the peek
  // below finds without pumping.
  window.SetQuitWhenClosed(true);
  DestroyWindow(window.handle());
  EXPECT_FALSE(IsWindow(view));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// name becomes the generated test's suffix through the naming lambda of INSTANTIATE_TEST_SUITE_P.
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
  // Failure must come before any plugin registration, and the window must stay hidden even after a
  // short pump.
  EXPECT_TRUE(Registrations().empty());
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));  // nor later
  EXPECT_FALSE(IsWindowVisible(window.handle()));
}

// Three failures: a library that does not load, engine_no_entry_app.dll with the default entry,
// and the probe library asked for an export named no_such_entry.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineHostWindowFailure,
    testing::Values(FailureCase{"missing_library", L"no_such_app.dll", ""},
                    FailureCase{"library_without_entry", L"engine_no_entry_app.dll", ""},
                    FailureCase{"unknown_entry_point", kProbeApp, "no_such_entry"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

// The host probe application claims the top-level messages it is told to
// (result 77) and logs font reloads and its shutdown.
constexpr LRESULT kProbeClaimedResult = 77;

// Its log lines are read through the HostProbeLog member of the routing fixture.
EngineProject hostProbeProject(std::vector<std::string> arguments) {
  EngineProject project;
  project.appLibraryPath = test_support::kHostProbeApp;
  project.arguments = std::move(arguments);
  return project;
}

// WM_DESTROY, which is 2, gives "--claim=2", so the probe answers that message itself with 77.
std::string claim(UINT message) {
  return "--claim=" + std::to_string(message);
}

class EngineHostWindowRouting : public EngineHostWindowTest {
 protected:
  void SetUp() override {
    EngineHostWindowTest::SetUp();
    MSG msg;
    // Drains a WM_QUIT left on this thread by an earlier test, so tests that expect no quit start
    // clean.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  // Constructed with the fixture, before any window starts the probe, so the probe writes to this
  // test's fresh file.
  test_support::HostProbeLog log;
};

TEST_F(EngineHostWindowRouting, AWmDestroyTheEngineHandlesPostsNoQuitAndKeepsTheEngine) {
  TestHostWindow window(hostProbeProject({claim(WM_DESTROY)}));
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  window.SetQuitWhenClosed(true);
  DestroyWindow(window.handle());
  MSG msg;
  // No WM_QUIT, because the engine returned first and the host's close handling, which would post
  // it, never ran.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_FALSE(log.contains("shutdown")) << "the host's own WM_DESTROY handling did not run";
  EXPECT_EQ(window.handle(), nullptr) << "no handle kept that may name another window later";
}

TEST_F(EngineHostWindowRouting, AWmFontChangeTheEngineHandlesReloadsNoFonts) {
  TestHostWindow window(hostProbeProject({claim(WM_FONTCHANGE)}));
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  EXPECT_EQ(SendMessageW(window.handle(), WM_FONTCHANGE, 0, 0), kProbeClaimedResult);
  EXPECT_TRUE(log.linesStartingWith("fonts").empty());
}

TEST_F(EngineHostWindowRouting, AWmFontChangeTheEngineLeavesReloadsFontsAndReachesTheBase) {
  TestHostWindow window(hostProbeProject({}));
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  // An unclaimed font change reloads fonts once and still falls through to the default window
  // procedure.
  EXPECT_EQ(SendMessageW(window.handle(), WM_FONTCHANGE, 0, 0), 0) << "DefWindowProcW's result";
  EXPECT_EQ(log.linesStartingWith("fonts"), (std::vector<std::string>{"fonts 1"}));
}

// Sends the claimed message and WM_FONTCHANGE while CreateWindowExW runs
// (no view controller yet) and after the view controller was deleted.
class EdgeProbingWindow : public TestHostWindow {
 public:
  using TestHostWindow::TestHostWindow;
  static constexpr UINT kProbe = WM_APP + 1;
  std::vector<LRESULT> whileCreating;
  std::vector<LRESULT> afterEngine;

 protected:
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    const LRESULT result = TestHostWindow::HandleWindowMessage(window, message, wparam, lparam);
    // Probes are sent after the base handler has returned from WM_CREATE, a point at which the
    // engine is not attached; both results must be the default 0.
    if (message == WM_CREATE) {
      whileCreating = {SendMessageW(window, kProbe, 0, 0),
                       SendMessageW(window, WM_FONTCHANGE, 0, 0)};
    }
    return result;
  }
  void OnWindowDestroying() override {
    TestHostWindow::OnWindowDestroying();
    // The base runs first, so the engine is already gone; the guards send the probes at most once
    // and only while a handle remains.
    if (handle() != nullptr && afterEngine.empty()) {
      afterEngine = {SendMessageW(handle(), kProbe, 0, 0),
                     SendMessageW(handle(), WM_FONTCHANGE, 0, 0)};
    }
  }
};

TEST_F(EngineHostWindowRouting, MessagesBeforeAndAfterTheViewControllerGoToTheBaseOnly) {
  EdgeProbingWindow window(hostProbeProject({claim(EdgeProbingWindow::kProbe)}));
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  // Both 0: neither the claimed probe nor WM_FONTCHANGE reached an engine during creation.
  EXPECT_EQ(window.whileCreating, (std::vector<LRESULT>{0, 0}));
  EXPECT_EQ(SendMessageW(window.handle(), EdgeProbingWindow::kProbe, 0, 0), kProbeClaimedResult)
      << "while the engine lives, it gets the message first";
  window.DestroyNativeWindow();
  EXPECT_EQ(window.afterEngine, (std::vector<LRESULT>{0, 0}));
  EXPECT_TRUE(log.linesStartingWith("fonts").empty()) << "no engine reloaded fonts";
  EXPECT_TRUE(log.contains("shutdown"));
}

// The view cannot be created: engine.dll's CreateWindowExW fails for the
// view's class. The host window's own creation is left alone.
using CreateWindowExWFunction = HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int,
                                              HWND, HMENU, HINSTANCE, LPVOID);
CreateWindowExWFunction engineCreateWindowExW = nullptr;
HWND WINAPI failViewCreation(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x,
                             int y, int width, int height, HWND parent, HMENU menu,
                             HINSTANCE instance, LPVOID parameter) {
  // className can be an atom passed as an integer, which IS_INTRESOURCE catches before it is read
  // as a string; only the view's class fails, and every other class goes to the real function.
  if (!IS_INTRESOURCE(className) && std::wstring(className) == L"TessivarEngineView") {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return engineCreateWindowExW(exStyle, className, title, style, x, y, width, height, parent, menu,
                               instance, parameter);
}

// Whether the host window still existed when the view controller was deleted.
HWND* watchedHostWindow = nullptr;
// Globals are needed because watchedDestroyController is a plain function pointer with no context;
// ControllerDeletionWatch resets them for each test.
std::vector<bool> hostWindowAliveAtControllerDeletion;
using DestroyControllerFunction = void (*)(TsvViewController*);
DestroyControllerFunction realDestroyController = nullptr;
void watchedDestroyController(TsvViewController* controller) {
  // The host handle is read through the pointer at deletion time, so a test can fill it in after
  // creating the window.
  hostWindowAliveAtControllerDeletion.push_back(watchedHostWindow != nullptr &&
                                                IsWindow(*watchedHostWindow) != 0);
  realDestroyController(controller);
}

// Watches the host's deletions of view controllers for one test.
class ControllerDeletionWatch {
 public:
  explicit ControllerDeletionWatch(HWND* host) {
    hostWindowAliveAtControllerDeletion.clear();
    watchedHostWindow = host;
    // The patch member is built before this body runs, so original() already holds the address the
    // patch replaced in this program's import table.
    realDestroyController = reinterpret_cast<DestroyControllerFunction>(patch.original());
  }
  // Clears the pointer so that later deletions record false instead of reading the test's
  // variable.
  ~ControllerDeletionWatch() { watchedHostWindow = nullptr; }
  bool active() const { return patch.active(); }
  // For each deletion: whether the host window still existed.
  const std::vector<bool>& deletions() const { return hostWindowAliveAtControllerDeletion; }

 private:
  test_support::ScopedImportPatch patch{GetModuleHandleW(nullptr), "engine.dll",
                                        "TsvViewControllerDestroy",
                                        reinterpret_cast<void*>(&watchedDestroyController)};
};

TEST_F(EngineHostWindowTest, DestroyNativeWindowDeletesTheControllerOnceBeforeTheWindow) {
  HWND host = nullptr;
  ControllerDeletionWatch watch(&host);
  ASSERT_TRUE(watch.active());
  TestHostWindow window(probeProject());
  ASSERT_TRUE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
  // Set only after creation, so any deletion during creation would record false.
  host = window.handle();
  // Though the hook runs twice, the expectation is a single deletion, made while the window
  // exists.
  window.DestroyNativeWindow();  // the hook runs twice
  EXPECT_EQ(watch.deletions(), (std::vector<bool>{true}));
  EXPECT_FALSE(IsWindow(host));
}

TEST_F(EngineHostWindowTest, WithoutAViewNothingIsRegisteredOrShownAndTheControllerGoesFirst) {
  // Only engine.dll's import table changes, so only windows that the engine creates go through
  // failViewCreation.
  test_support::ScopedImportPatch noView(GetModuleHandleW(L"engine.dll"), "USER32.dll",
                                         "CreateWindowExW",
                                         reinterpret_cast<void*>(&failViewCreation));
  ASSERT_TRUE(noView.active());
  engineCreateWindowExW = reinterpret_cast<CreateWindowExWFunction>(noView.original());
  HWND host = nullptr;
  ControllerDeletionWatch watch(&host);
  ASSERT_TRUE(watch.active());
  {
    TestHostWindow window(probeProject());
    EXPECT_FALSE(window.CreateNativeWindow(L"tessivar", {10, 10}, {640, 480}));
    host = window.handle();
    EXPECT_TRUE(IsWindow(host)) << "the hidden window stays until the object goes";
    EXPECT_TRUE(Registrations().empty());
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(IsWindowVisible(host));
  }
  // Checked after the block, where the window object has ended; a single true means the controller
  // was deleted once, before the window was destroyed.
  EXPECT_EQ(watch.deletions(), (std::vector<bool>{true}))
      << "the controller is deleted once, while the window still exists";
  EXPECT_FALSE(IsWindow(host));
}

}  // namespace
}  // namespace tessivar::host
