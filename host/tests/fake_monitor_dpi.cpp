/*
 * Gives engine.dll a chosen monitor DPI by patching its GetProcAddress import: a lookup of
 * GetDpiForMonitor gets fakeGetDpiForMonitor, and any other name goes to the real function.
 * SetFakeMonitorDpi installs the patch, sets the DPI and clears the record of queried monitors.
 */
#include "host/tests/fake_monitor_dpi.h"

#include <cstring>

#include "host/tests/import_patch.h"

namespace tessivar::host {

namespace {

UINT fakeDpi = 96;
std::vector<HMONITOR> asked;

HRESULT WINAPI fakeGetDpiForMonitor(HMONITOR monitor, int, UINT* dpiX, UINT* dpiY) {
  asked.push_back(monitor);
  *dpiX = fakeDpi;
  *dpiY = fakeDpi;
  return S_OK;
}

using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressFunction realGetProcAddress = nullptr;

FARPROC WINAPI engineGetProcAddress(HMODULE module, LPCSTR name) {
  // name may be an ordinal cast to a pointer, which IS_INTRESOURCE catches before strcmp reads it.
  if (!IS_INTRESOURCE(name) && std::strcmp(name, "GetDpiForMonitor") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fakeGetDpiForMonitor));
  }
  return realGetProcAddress(module, name);
}

// Before the engine's first DPI query, which looks the function up once.
void answerTheEnginesLookup() {
  // Patched once, since patching again would return the replacement as the real function.
  if (realGetProcAddress == nullptr) {
    realGetProcAddress = reinterpret_cast<GetProcAddressFunction>(
        test_support::PatchImport(GetModuleHandleW(L"engine.dll"), "KERNEL32.dll", "GetProcAddress",
                                  reinterpret_cast<void*>(&engineGetProcAddress)));
  }
}

}  // namespace

void SetFakeMonitorDpi(UINT dpi) {
  answerTheEnginesLookup();
  fakeDpi = dpi;
  asked.clear();
}

const std::vector<HMONITOR>& MonitorsAskedForDpi() {
  return asked;
}

}  // namespace tessivar::host
