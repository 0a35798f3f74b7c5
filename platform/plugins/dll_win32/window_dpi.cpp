/*
 * Gives a window's DPI through GetDpiForWindow, found by name in user32 at run time, or
 * kDefaultDpi when that export is absent or answers 0.
 */
#include "platform/plugins/dll_win32/window_dpi.h"

namespace tessivar::plugins {
namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);

GetDpiForWindowFunction lookUpGetDpiForWindow() {
  // User32.dll is loaded in every GUI process and stays so.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
}

}  // namespace

UINT dpiOfWindow(HWND window) {
  // Looked up once, on the first call; a null result is kept as well.
  static const GetDpiForWindowFunction getDpiForWindow = lookUpGetDpiForWindow();
  const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : kDefaultDpi;
}

}  // namespace tessivar::plugins
