/*
 * Creates a top-level window, registers its class with procedure as the window procedure, and
 * makes the engine's view controller at the size of the client area, with the engine's view
 * reparented into the window. The constructor passes this through CreateWindowExW so procedure can
 * store it at WM_NCCREATE; every later message then goes first to the engine, and otherwise
 * WM_SIZE resizes the view to the client area. The window is shown only from the engine's
 * next-frame callback. Free helpers pump the thread's messages in bounded rounds and find child
 * windows and owned dialogs by class and text.
 */
#include "platform/ui/win32/tests/test_host.h"

namespace tessivar::ui::hosttest {
namespace {

constexpr wchar_t kHostClass[] = L"TessivarTestHost";

struct Search {
  std::string className;
  std::wstring text;
  HWND found = nullptr;
};

// Callback for EnumChildWindows: returning FALSE at the first match stops the walk, so the result
// is the first match in enumeration order; class names compare without regard to case.
BOOL CALLBACK matchWindow(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<Search*>(lparam);
  char name[128] = {};
  // Class names longer than the buffer are cut to 127 characters before the comparison.
  GetClassNameA(window, name, 128);
  if (_stricmp(name, search->className.c_str()) == 0 &&
      (search->text.empty() || textOf(window) == search->text)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

TestHost::TestHost(const std::wstring& library, std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {
  WNDCLASSW hostClass{};
  hostClass.lpfnWndProc = procedure;
  hostClass.hInstance = GetModuleHandleW(nullptr);
  hostClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  hostClass.lpszClassName = kHostClass;
  RegisterClassW(&hostClass);
  window_ = CreateWindowExW(0, kHostClass, L"tessivar test host", WS_OVERLAPPEDWINDOW, 10, 10, 420,
                            620, nullptr, nullptr, GetModuleHandleW(nullptr), this);

  // Pointers into arguments_, which the host keeps for its whole life.
  std::vector<const char*> argumentPointers;
  for (const auto& argument : arguments_) {
    argumentPointers.push_back(argument.c_str());
  }
  TsvEngineProject project{};
  project.assets_path = L"data\\assets";
  project.icu_data_path = L"data\\icudtl.dat";
  project.app_library_path = library.c_str();
  project.arguments = argumentPointers.data();
  project.argument_count = static_cast<int32_t>(argumentPointers.size());
  RECT client{};
  GetClientRect(window_, &client);
  controller_ = TsvViewControllerCreate(client.right, client.bottom, &project);
  // On failure the window exists but is never shown, since the frame callback that shows it is not
  // set.
  if (failed()) {
    return;
  }
  SetParent(view(), window_);
  MoveWindow(view(), 0, 0, client.right, client.bottom, TRUE);
  // Shows the window once the engine has a frame to show, and counts in firstFrames_ how often
  // that callback ran.
  TsvEngineSetNextFrameCallback(TsvViewControllerGetEngine(controller_), onFirstFrame, this);
  TsvViewControllerForceRedraw(controller_);
}

TestHost::~TestHost() {
  TsvViewControllerDestroy(controller_);
  DestroyWindow(window_);
  UnregisterClassW(kHostClass, GetModuleHandleW(nullptr));
}

void TestHost::onFirstFrame(void* host) {
  auto* self = static_cast<TestHost*>(host);
  ++self->firstFrames_;
  ShowWindow(self->window_, SW_SHOWNORMAL);
}

LRESULT CALLBACK TestHost::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<TestHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages sent while CreateWindowExW runs come before controller_ is set, so they go straight
  // to DefWindowProcW.
  if (host != nullptr && host->controller_ != nullptr) {
    LRESULT result = 0;
    if (TsvViewControllerHandleTopLevelMessage(host->controller_, window, message, wparam, lparam,
                                               &result)) {
      return result;
    }
    if (message == WM_SIZE && host->view() != nullptr) {
      MoveWindow(host->view(), 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

namespace {

// Each round waits up to 25 ms for input and then dispatches everything queued, and stops as soon
// as done holds; the result is done() after the last round.
bool pump(const std::function<bool()>& done, int rounds) {
  for (int round = 0; round < rounds && !done(); ++round) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 25, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return done();
}

}  // namespace

bool pumpUntil(const std::function<bool()>& done) {
  // 400 rounds bound the wait at about 400 × 25 ms = 10 s, plus time spent dispatching.
  return pump(done, 400);
}

void settle() {
  // done never holds here, so all 8 rounds run, waiting at most 8 × 25 ms = 200 ms.
  pump([] { return false; }, 8);
}

HWND findWindow(HWND parent, const std::string& className, const std::wstring& text) {
  Search search{className, text};
  EnumChildWindows(parent, matchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Walks every top-level window of the dialog class and keeps the last one owned by owner, so with
// several it returns the last in the order FindWindowExW gives.
HWND findDialog(HWND owner) {
  HWND found = nullptr;
  for (HWND at = FindWindowExW(nullptr, nullptr, L"TessivarDialog", nullptr); at != nullptr;
       at = FindWindowExW(nullptr, at, L"TessivarDialog", nullptr)) {
    if (GetWindow(at, GW_OWNER) == owner) {
      found = at;
    }
  }
  return found;
}

std::wstring textOf(HWND window) {
  wchar_t text[512] = {};
  // Texts longer than the buffer come back cut to 511 characters.
  GetWindowTextW(window, text, 512);
  return text;
}

}  // namespace tessivar::ui::hosttest
