#include "platform/engine/win32/view_window.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace tessivar::engine {
namespace {

constexpr wchar_t kClassName[] = L"TessivarEngineView";

HINSTANCE thisModule() {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// A DLL's window classes outlive it unless unregistered, so the class lives
// exactly as long as some view does. UI thread only.
int liveViews = 0;

bool registerClassForNewView() {
  if (liveViews == 0) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = thisModule();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    if (RegisterClassW(&windowClass) == 0) {
      return false;
    }
  }
  ++liveViews;
  return true;
}

void releaseClassOfView() {
  if (--liveViews == 0) {
    UnregisterClassW(kClassName, thisModule());
  }
}

}  // namespace

std::unique_ptr<ViewWindow> ViewWindow::create(int width, int height) {
  std::unique_ptr<ViewWindow> view(new ViewWindow());
  if (!registerClassForNewView()) {
    return view;
  }
  HWND window = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                width, height, HWND_MESSAGE, nullptr, thisModule(), nullptr);
  if (window == nullptr) {
    releaseClassOfView();
    return view;
  }
  view->window_ = win32::UniqueWindow(window);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
  // The class procedure is the default one, so creation messages need no
  // object; from now on this object's procedure takes over.
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ViewWindow::procedure));
  return view;
}

ViewWindow::~ViewWindow() {
  if (window_) {
    handler_ = nullptr;
    window_.reset();
    releaseClassOfView();
  }
}

LRESULT CALLBACK ViewWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* view = reinterpret_cast<ViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  if (view != nullptr && view->handler_ != nullptr) {
    // Nothing thrown may leave a window procedure.
    try {
      if (auto result = view->handler_->onViewMessage(window, message, wparam, lparam)) {
        return *result;
      }
    } catch (...) {
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tessivar::engine
