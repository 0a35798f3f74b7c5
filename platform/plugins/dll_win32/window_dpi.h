// The DPI a window is drawn at: GetDpiForWindow (Windows 10 1607+), looked up
// at run time; 96 where it is missing or cannot tell.
#pragma once

#include <windows.h>

namespace tessivar::plugins {

inline constexpr UINT kDefaultDpi = 96;

UINT dpiOfWindow(HWND window);

// A logical length at `dpi`, rounded as MulDiv does.
inline int physicalPixels(double logical, UINT dpi) {
  return MulDiv(static_cast<int>(logical + (logical < 0 ? -0.5 : 0.5)), static_cast<int>(dpi),
                static_cast<int>(kDefaultDpi));
}

}  // namespace tessivar::plugins
