// What the window manager does to the host's top-level window. Each call
// throws Win32CallError when Windows refuses.
#pragma once

#include <windows.h>

#include <string>

namespace tessivar::plugins::window_manager {

// Sets or clears `bits` of GWL_STYLE and lets the frame follow.
void setStyleBits(HWND window, LONG_PTR bits, bool on);
// Title bar colour through DWM ("dark" or not).
void setDarkTitleBar(HWND window, bool dark);
void setTitle(HWND window, const std::string& utf8Title);
// The system's caption; the window buttons come with the system menu.
void setNormalTitleBar(HWND window, bool windowButtonsVisible);
// Outer size in logical pixels at the window's DPI; the position stays.
void setLogicalSize(HWND window, double width, double height);
void setSkipTaskbar(HWND window, bool skip);
// Restores a minimized window, shows it and makes it the foreground window.
void showActive(HWND window);
void focus(HWND window);

// Full screen as this plugin enters and leaves it: the frame and placement
// from before are kept to come back to.
class FullScreen {
 public:
  bool active() const { return active_; }
  void enter(HWND window);
  void leave(HWND window);

 private:
  bool active_ = false;
  LONG_PTR style_ = 0;
  WINDOWPLACEMENT placement_{};
};

}  // namespace tessivar::plugins::window_manager
