/*
 * Reads key state and window styles to move the focus between a caller-ordered list of tab stops
 * as the dialog manager would.
 */
#include "platform/ui/win32/keyboard_focus.h"

#include <algorithm>

namespace tessivar::ui {
namespace {

bool isDown(int key) {
  return (GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

bool takesFocus(HWND window) {
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  return (style & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE;
}

bool isTabKey(UINT message, WPARAM wparam) {
  return message == WM_KEYDOWN && wparam == VK_TAB && !isDown(VK_CONTROL) && !isDown(VK_MENU);
}

bool shiftIsDown() {
  return isDown(VK_SHIFT);
}

HWND nextTabStop(const std::vector<HWND>& stops, HWND from, bool backwards) {
  const int count = static_cast<int>(stops.size());
  const int found = static_cast<int>(std::find(stops.begin(), stops.end(), from) - stops.begin());
  const int step = backwards ? -1 : 1;
  // From a window not in the list, start one before the first (one past the last when backwards),
  // so the first step lands on 0 (count - 1); the added count keeps the modulo non-negative, e.g.
  // count 3, at 0, backwards gives 2. With no stops the loop never runs and null is returned.
  int at = found < count ? found : (backwards ? count : -1);
  for (int tried = 0; tried < count; ++tried) {
    at = ((at + step) % count + count) % count;
    if (takesFocus(stops[static_cast<std::size_t>(at)])) {
      return stops[static_cast<std::size_t>(at)];
    }
  }
  return nullptr;
}

void focusByKeyboard(HWND target) {
  SetFocus(target);
  if ((SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) {
    SendMessageW(target, EM_SETSEL, 0, -1);
  }
  SendMessageW(GetAncestor(target, GA_ROOT), WM_CHANGEUISTATE,
               MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

}  // namespace tessivar::ui
