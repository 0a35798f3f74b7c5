/*
 * Starts an engine running the probe application in a 320 by 200 view, next to its own host
 * window. It drives the engine's messenger by pumping this thread's message queue until a reply
 * arrives or ten seconds pass. SetUp must succeed before any other method is used, and TearDown
 * destroys the controller before it destroys the host window.
 */
#include "platform/plugins/dll_win32/tests/engine_fixture_win32.h"

#include <chrono>

namespace tessivar::plugins::testing {
namespace {

constexpr wchar_t kHostClass[] = L"TessivarPluginTestHost";

void registerHostClass() {
  // The class is registered once per process. If registration fails, the failure is ignored here,
  // and the assertion on CreateWindowExW reports it.
  static const bool registered = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kHostClass;
    return RegisterClassW(&windowClass) != 0;
  }();
  (void)registered;
}

}  // namespace

void EngineFixture::SetUp() {
  TsvEngineProject project{};
  project.assets_path = L"data\\assets";
  project.icu_data_path = L"data\\icudtl.dat";
  project.app_library_path = L"engine_probe_app.dll";
  controller_.reset(TsvViewControllerCreate(320, 200, &project));
  ASSERT_NE(TsvViewControllerGetEngine(controller_.get()), nullptr)
      << "the probe application did not start";

  registerHostClass();
  host = CreateWindowExW(WS_EX_APPWINDOW, kHostClass, L"tessivar", WS_OVERLAPPEDWINDOW,
                         CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
}

void EngineFixture::TearDown() {
  controller_.reset();  // the messenger closes: the plugins' handlers go
  if (host != nullptr) {
    DestroyWindow(host);
  }
}

TsvPluginRegistrar* EngineFixture::registrar(const char* name) {
  return TsvEngineGetPluginRegistrar(TsvViewControllerGetEngine(controller_.get()), name);
}

TessivarMessenger* EngineFixture::messenger() {
  // The messenger is taken through a registrar that exists only for these tests.
  return TsvPluginRegistrarGetMessenger(registrar("tessivar_plugin_test"));
}

HWND EngineFixture::view() const {
  return TsvViewGetHwnd(TsvViewControllerGetView(controller_.get()));
}

void EngineFixture::embedView() {
  SetParent(view(), host);
  RECT client{};
  GetClientRect(host, &client);
  MoveWindow(view(), 0, 0, client.right, client.bottom, TRUE);
}

bool EngineFixture::pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Checks after each dispatched message, so the call returns as soon as the condition holds.
      if (done()) {
        return true;
      }
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    // MWMO_INPUTAVAILABLE also wakes for messages that are already in the queue but were seen
    // earlier.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
  return true;
}

std::optional<engine::Reply> EngineFixture::call(const std::string& channel,
                                                 const engine::Json& message) {
  std::optional<engine::Reply> reply;
  // EXPECT rather than ASSERT, so a failed send or a timeout still returns, giving an empty reply.
  EXPECT_TRUE(
      engine::MessengerClient(messenger()).send(channel, message, [&reply](engine::Reply r) {
        reply = std::move(r);
      }));
  EXPECT_TRUE(pumpUntil([&] { return reply.has_value(); })) << "no reply on " << channel;
  return reply;
}

}  // namespace tessivar::plugins::testing
