// A mouse click at a point of the screen, delivered to this process's own
// window there. Other test programs share the virtual display, and their
// windows may lie above ours, so WindowFromPoint could name one of theirs.
#pragma once

#include <windows.h>

namespace tessivar::ui::testing {

// The topmost visible window of this process under `onScreen` (the child
// control there when there is one), or null.
inline HWND ownWindowAt(POINT onScreen) {
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    RECT rect{};
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) ||
        !GetWindowRect(window, &rect) || !PtInRect(&rect, onScreen)) {
      continue;
    }
    POINT local = onScreen;
    ScreenToClient(window, &local);
    HWND child = ChildWindowFromPointEx(window, local, CWP_SKIPINVISIBLE);
    return child ? child : window;
  }
  return nullptr;
}

// Presses and releases the left button there; returns the window that got it.
inline HWND clickOwnWindowAt(POINT onScreen) {
  HWND under = ownWindowAt(onScreen);
  if (!under) {
    return nullptr;
  }
  POINT local = onScreen;
  ScreenToClient(under, &local);
  SendMessageW(under, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(local.x, local.y));
  SendMessageW(under, WM_LBUTTONUP, 0, MAKELPARAM(local.x, local.y));
  return under;
}

}  // namespace tessivar::ui::testing
