/*
 * Carries out the window manager's changes with Win32 calls and throws Win32CallError naming any
 * call that fails. Style changes read the style long, change bits, write it back only when it
 * differs and always finish with SWP_FRAMECHANGED so the frame is redrawn. FullScreen saves the
 * style and placement when entering and restores both when leaving, and active_ makes repeated
 * enters or leaves do nothing. Sizes are converted from logical pixels at the window's DPI.
 */
#include "platform/plugins/window_manager/win32/window_operations.h"

#include <dwmapi.h>

#include "platform/plugins/dll_win32/win32_call_error.h"
#include "platform/plugins/dll_win32/window_dpi.h"
#include "platform/ui/win32/wide_text.h"
#include "platform/win32/sdk_compat.h"

namespace tessivar::plugins::window_manager {
namespace {

// A changed frame style takes effect only after SWP_FRAMECHANGED.
void refreshFrame(HWND window) {
  if (!SetWindowPos(window, nullptr, 0, 0, 0, 0,
                    SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    throw Win32CallError("SetWindowPos");
  }
}

// SetWindowLongPtrW returns the old value, which may be 0 on success too.
void writeLong(HWND window, int index, LONG_PTR value) {
  // Clearing the last error first lets a zero return with a zero error count as success when the
  // old value was 0.
  SetLastError(0);
  if (SetWindowLongPtrW(window, index, value) == 0 && GetLastError() != 0) {
    throw Win32CallError("SetWindowLongPtrW");
  }
}

void changeLong(HWND window, int index, LONG_PTR set, LONG_PTR clear) {
  const LONG_PTR old = GetWindowLongPtrW(window, index);
  // Bits in both masks end up cleared: with old = WS_CAPTION | WS_THICKFRAME, set = 0 and clear =
  // WS_THICKFRAME, changed is WS_CAPTION.
  const LONG_PTR changed = (old | set) & ~clear;
  if (changed != old) {
    writeLong(window, index, changed);
  }
  // The frame is refreshed even when no bit changed.
  refreshFrame(window);
}

}  // namespace

void setStyleBits(HWND window, LONG_PTR bits, bool on) {
  // on = true sets `bits` and clears nothing; on = false clears them and sets nothing.
  changeLong(window, GWL_STYLE, on ? bits : 0, on ? 0 : bits);
}

void setDarkTitleBar(HWND window, bool dark) {
  // Passes a BOOL, whose size is what this attribute expects; the HRESULT on failure goes into the
  // error.
  const BOOL value = dark ? TRUE : FALSE;
  const HRESULT result =
      DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &value, sizeof(value));
  if (FAILED(result)) {
    throw Win32CallError("DwmSetWindowAttribute", static_cast<long>(result));
  }
}

void setTitle(HWND window, const std::string& utf8Title) {
  // The UTF-8 title goes through toWide, because SetWindowTextW takes UTF-16 text.
  if (!SetWindowTextW(window, ui::toWide(utf8Title).c_str())) {
    throw Win32CallError("SetWindowTextW");
  }
}

void setNormalTitleBar(HWND window, bool windowButtonsVisible) {
  const LONG_PTR old = GetWindowLongPtrW(window, GWL_STYLE);
  // WS_CAPTION is always added and WS_SYSMENU follows the flag: with visible buttons both are set,
  // without them the caption stays and the system menu with its buttons goes.
  LONG_PTR style = old | WS_CAPTION;
  style = windowButtonsVisible ? (style | WS_SYSMENU) : (style & ~WS_SYSMENU);
  if (style != old) {
    writeLong(window, GWL_STYLE, style);
  }
  refreshFrame(window);
}

void setLogicalSize(HWND window, double width, double height) {
  const UINT dpi = dpiOfWindow(window);
  // SWP_NOMOVE keeps the position, so the zero x and y are ignored; the outer size is converted
  // with the window's own DPI.
  if (!SetWindowPos(window, nullptr, 0, 0, physicalPixels(width, dpi), physicalPixels(height, dpi),
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    throw Win32CallError("SetWindowPos");
  }
}

void setSkipTaskbar(HWND window, bool skip) {
  // The taskbar lists windows with WS_EX_APPWINDOW and leaves out tool windows.
  changeLong(window, GWL_EXSTYLE, skip ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW,
             skip ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW);
}

void showActive(HWND window) {
  // SW_SHOW alone leaves a minimized window minimized, so it is restored first.
  if (IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
  }
  ShowWindow(window, SW_SHOW);
  // Windows may keep another process in the foreground; the window is shown
  // all the same and flashes in the taskbar instead.
  SetForegroundWindow(window);
}

void focus(HWND window) {
  // Neither return value is checked, so focus never throws even when Windows keeps another window
  // in front.
  SetForegroundWindow(window);
  SetFocus(window);
}

void FullScreen::enter(HWND window) {
  // A second enter returns here, so the saved state is not overwritten with the full-screen style.
  if (active_) {
    return;
  }
  // GetWindowPlacement needs the structure's length set before the call.
  placement_.length = sizeof(placement_);
  if (!GetWindowPlacement(window, &placement_)) {
    throw Win32CallError("GetWindowPlacement");
  }
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    throw Win32CallError("GetMonitorInfoW");
  }
  // The style is saved before caption and thick frame are removed, so leave can put them back.
  style_ = GetWindowLongPtrW(window, GWL_STYLE);
  writeLong(window, GWL_STYLE, style_ & ~(WS_CAPTION | WS_THICKFRAME));
  // rcMonitor is the whole monitor, including the area the taskbar covers.
  const RECT& area = monitor.rcMonitor;
  if (!SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
                    area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER)) {
    throw Win32CallError("SetWindowPos");
  }
  active_ = true;
}

void FullScreen::leave(HWND window) {
  if (!active_) {
    return;
  }
  // Cleared first, so even if a call below throws, the handler no longer counts as full screen and
  // a later enter saves fresh state.
  active_ = false;
  writeLong(window, GWL_STYLE, style_);
  if (!SetWindowPlacement(window, &placement_)) {
    throw Win32CallError("SetWindowPlacement");
  }
  // The frame is refreshed because the restored style brings back the caption and thick frame.
  refreshFrame(window);
}

}  // namespace tessivar::plugins::window_manager
