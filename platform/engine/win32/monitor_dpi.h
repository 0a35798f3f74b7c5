// DPI queries that newer Windows versions offer, looked up at run time so the
// engine also loads where they are missing.
#pragma once

#include <windows.h>

namespace tessivar::engine {

inline constexpr UINT kDefaultDpi = 96;

// GetDpiForMonitor (Shcore.dll, effective DPI); kDefaultDpi when it is
// missing or fails.
UINT dpiForMonitor(HMONITOR monitor);

// The DPI of the monitor nearest to the window.
UINT dpiForWindow(HWND window);

}  // namespace tessivar::engine
