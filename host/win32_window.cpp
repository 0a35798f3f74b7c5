/*
 * Wraps one top-level host window per Win32Window object. CreateNativeWindow scales a logical
 * origin and size by the DPI of the monitor nearest the origin and creates the window hidden, with
 * the object as its creation parameter. It then applies the user's light or dark title-bar setting
 * and runs the OnWindowCreated hook. HostWindowProcedure binds each window to its object at
 * WM_NCCREATE and forwards later messages to HandleWindowMessage, which keeps an attached child
 * filling the client area and focused. A process-wide count of live objects decides when the
 * shared class is unregistered.
 */
#include "host/win32_window.h"

#include <dwmapi.h>

#include "host/monitor_dpi.h"
#include "platform/win32/sdk_compat.h"

namespace tessivar::host {

namespace {

// The icon group of the executable's resources.
constexpr int kAppIconResource = 101;

// Counts Win32Window objects, not native windows: the class is unregistered only when this count
// reaches zero.
int liveWindowCount = 0;

// Created on first use and kept until the process ends.
struct WindowClassRecord {
  // Set by the first registerWindowClass so that later calls do nothing; cleared when the class is
  // unregistered.
  bool windowClassRegistered = false;
};
WindowClassRecord& windowClass() {
  static WindowClassRecord record;
  return record;
}

void registerWindowClass() {
  if (windowClass().windowClassRegistered) {
    return;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = HostWindowProcedure;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kAppIconResource));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kHostWindowClassName;
  RegisterClassW(&wc);
  windowClass().windowClassRegistered = true;
}

void unregisterWindowClassWhenUnused() {
  if (liveWindowCount == 0) {
    UnregisterClassW(kHostWindowClassName, nullptr);
    windowClass().windowClassRegistered = false;
  }
}

// Logical to physical: multiplied in double precision and truncated toward
// zero, so 12.5 becomes 12 and -6.25 becomes -6.
int scaleToDpi(int logical, double scale) {
  return static_cast<int>(static_cast<double>(logical) * scale);
}

// Looked up at run time; where User32 has no EnableNonClientDpiScaling, the window simply goes
// without it.
void enableNonClientDpiScaling(HWND window) {
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (!user32) {
    return;
  }
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableNonClientDpiScalingFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable) {
    enable(window);
  }
  FreeLibrary(user32);
}

}  // namespace

int LiveWindowCount() {
  return liveWindowCount;
}
bool IsWindowClassRegistered() {
  return windowClass().windowClassRegistered;
}

Win32Window::Win32Window() {
  ++liveWindowCount;
}

Win32Window::~Win32Window() {
  // Decremented before DestroyNativeWindow so that, for the last object, the count is already zero
  // there and the class is unregistered.
  --liveWindowCount;
  DestroyNativeWindow();
}

bool Win32Window::CreateNativeWindow(const std::wstring& title, const Point& origin,
                                     const Size& size) {
  // Any window this object already has is destroyed first, running its WM_DESTROY path (and a
  // requested WM_QUIT) before the new window exists.
  DestroyNativeWindow();
  registerWindowClass();

  HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  // At 144 DPI the scale is 1.5 and at 120 it is 1.25; at 96 logical units pass unchanged.
  const double scale = static_cast<double>(MonitorDpi(monitor)) / 96.0;

  // this travels as lpCreateParams and is read at WM_NCCREATE; without WS_VISIBLE the window
  // starts hidden.
  HWND window = CreateWindowExW(0, kHostWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                scaleToDpi(origin.x, scale), scaleToDpi(origin.y, scale),
                                scaleToDpi(size.width, scale), scaleToDpi(size.height, scale),
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
  // On failure neither the theme nor OnWindowCreated runs, and the class stays registered.
  if (!window) {
    return false;
  }
  ApplySystemTheme(window);
  return OnWindowCreated();
}

void Win32Window::DestroyNativeWindow() {
  // The hook runs even with no window, and again from the WM_DESTROY handler, so it can run twice
  // for one destruction.
  OnWindowDestroying();
  if (windowHandle_) {
    HWND window = windowHandle_;
    // Cleared before DestroyWindow so that the nested DestroyNativeWindow in WM_DESTROY finds no
    // handle and does not destroy again.
    windowHandle_ = nullptr;
    DestroyWindow(window);
  }
  unregisterWindowClassWhenUnused();
}

RECT Win32Window::ClientAreaRect() {
  RECT rect{};
  GetClientRect(windowHandle_, &rect);
  return rect;
}

void Win32Window::AttachChildContent(HWND content) {
  childContent_ = content;
  SetParent(content, windowHandle_);
  RECT frame = ClientAreaRect();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(childContent_);
}

void Win32Window::SetQuitWhenClosed(bool quitWhenClosed) {
  quitWhenClosed_ = quitWhenClosed;
}

bool Win32Window::ShowNativeWindow() {
  // ShowWindow returns nonzero when the window was already visible, so the first call gives false
  // and later ones give true.
  return ShowWindow(windowHandle_, SW_SHOWNORMAL) != 0;
}

bool Win32Window::OnWindowCreated() {
  return true;
}

void Win32Window::OnWindowDestroying() {}

LRESULT Win32Window::HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Reached both from DestroyNativeWindow and from a direct DestroyWindow, so the quit request
      // is honoured either way.
      windowHandle_ = nullptr;
      DestroyNativeWindow();
      if (quitWhenClosed_) {
        PostQuitMessage(0);
      }
      return 0;
    case WM_SIZE:
      if (childContent_) {
        RECT frame = ClientAreaRect();
        MoveWindow(childContent_, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (childContent_) {
        SetFocus(childContent_);
      }
      return 0;
    case WM_DPICHANGED: {
      // lparam points at the rectangle Windows suggests for the new DPI; a size change sends
      // WM_SIZE, which refits the child.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void ApplySystemTheme(HWND window) {
  DWORD lightTheme = 0;
  DWORD size = sizeof(lightTheme);
  if (RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size) != ERROR_SUCCESS) {
    // A missing or non-DWORD value leaves the title bar untouched.
    return;
  }
  // Zero means dark; any other value, such as 7, means light.
  BOOL dark = lightTheme == 0;
  DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
}

LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // No exception may unwind into the system's dispatch.
  try {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* self = static_cast<Win32Window*>(create->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      enableNonClientDpiScaling(window);
      self->windowHandle_ = window;
      return DefWindowProcW(window, message, wparam, lparam);
    }
    // Zero before WM_NCCREATE and after WM_NCDESTROY, so messages at those times go to
    // DefWindowProcW only.
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
      // The window is gone: no later message may reach the object, and the
      // object keeps no handle that Windows may give to another window, also
      // when a handler took WM_DESTROY for itself.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (self && self->windowHandle_ == window) {
        self->windowHandle_ = nullptr;
      }
    }
    if (self) {
      return self->HandleWindowMessage(window, message, wparam, lparam);
    }
  } catch (...) {
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tessivar::host
