/*
 * Returns a monitor's effective DPI by calling GetDpiForMonitor, which is looked up in Shcore.dll
 * at run time. It returns kDefaultDpi when the library, the export, the monitor or the call itself
 * is missing or fails. Function-local statics make the lookup happen once per process.
 * dpiForWindow first maps the window to its nearest monitor.
 */
#include "platform/engine/win32/monitor_dpi.h"

#include "platform/win32/owned.h"

namespace tessivar::engine {
namespace {

// HRESULT GetDpiForMonitor(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*), Windows 8.1+.
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

GetDpiForMonitorFunction lookUpGetDpiForMonitor() {
  // Kept loaded for the life of the process; looked up once.
  static win32::UniqueModule shcore(LoadLibraryW(L"Shcore.dll"));
  if (!shcore) {
    return nullptr;
  }
  // GetProcAddress returns FARPROC, so the cast to the exact signature goes through void*.
  return reinterpret_cast<GetDpiForMonitorFunction>(
      reinterpret_cast<void*>(GetProcAddress(shcore.get(), "GetDpiForMonitor")));
}

}  // namespace

UINT dpiForMonitor(HMONITOR monitor) {
  // The first call stores the lookup result, even when it is null, so a missing export is never
  // looked up again.
  static const GetDpiForMonitorFunction getDpiForMonitor = lookUpGetDpiForMonitor();
  UINT dpiX = 0;
  UINT dpiY = 0;
  if (monitor == nullptr || getDpiForMonitor == nullptr ||
      FAILED(getDpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY)) || dpiX == 0) {
    return kDefaultDpi;
  }
  return dpiX;
}

UINT dpiForWindow(HWND window) {
  return dpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

}  // namespace tessivar::engine
