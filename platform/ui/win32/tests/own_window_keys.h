// A key pressed on this thread's focused window: the messages a keyboard
// brings, posted to it and pumped through TranslateMessage as the host's
// plain message loop does, so typed characters follow as they would. Real
// input (SendInput) would go to whichever window of the shared virtual
// display is in front.
#pragma once

#include <windows.h>

namespace tessivar::ui::testing {

inline void pumpKeyMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Presses and releases `key`, with Shift held down meanwhile when `shift`.
inline void pressKey(WORD key, bool shift = false) {
  BYTE before[256] = {};
  GetKeyboardState(before);
  if (shift) {
    BYTE held[256];
    CopyMemory(held, before, sizeof(held));
    held[VK_SHIFT] = held[VK_LSHIFT] = 0x80;
    SetKeyboardState(held);
  }
  const auto scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  HWND focused = GetFocus();
  PostMessageW(focused, WM_KEYDOWN, key, scan | 1);
  pumpKeyMessages();
  PostMessageW(focused, WM_KEYUP, key, scan | 1 | (LPARAM{3} << 30));
  pumpKeyMessages();
  SetKeyboardState(before);
}

}  // namespace tessivar::ui::testing
