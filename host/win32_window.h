// The host's generic top-level window: one window class for the process, a
// hidden overlapped window created at a logical position and size scaled to
// its monitor's DPI, a title bar that follows the user's light or dark theme,
// every message routed to a virtual handler, and one child kept fitted to the
// client area.
#pragma once

#include <windows.h>

#include <string>

namespace tessivar::host {

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the native window, hidden; origin and size are logical pixels.
  // Returns false when the window cannot be created or the creation hook
  // fails.
  bool CreateNativeWindow(const std::wstring& title, const Point& origin, const Size& size);

  // Runs the destruction hook, destroys the native window, and unregisters
  // the class once no window object is left.
  void DestroyNativeWindow();

  RECT ClientAreaRect();
  void AttachChildContent(HWND content);
  void SetQuitWhenClosed(bool quitWhenClosed);
  // True when the window was visible before.
  bool ShowNativeWindow();

 protected:
  virtual LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual bool OnWindowCreated();
  virtual void OnWindowDestroying();

  HWND windowHandle() const { return windowHandle_; }

 private:
  friend LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam);

  bool quitWhenClosed_ = false;
  HWND windowHandle_ = nullptr;
  HWND childContent_ = nullptr;
};

// Dark title bar when the user's "AppsUseLightTheme" is 0; untouched when the
// value cannot be read.
void ApplySystemTheme(HWND window);

LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The window class's name.
inline constexpr wchar_t kHostWindowClassName[] = L"HOST_WIN32_WINDOW";

// Number of live Win32Window objects and whether the class is registered;
// for tests of the class's lifetime.
int LiveWindowCount();
bool IsWindowClassRegistered();

}  // namespace tessivar::host
