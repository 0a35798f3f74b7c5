// The DPI that the engine's monitor-DPI query reports, chosen by the test:
// engine.dll's lookup of GetDpiForMonitor is answered with a stand-in, so
// the window asks the engine as in the product and the system's DPI plays
// no part.
#pragma once

#include <windows.h>

#include <vector>

namespace tessivar::host {

void SetFakeMonitorDpi(UINT dpi);

// The monitors the engine was asked about since the last SetFakeMonitorDpi.
const std::vector<HMONITOR>& MonitorsAskedForDpi();

}  // namespace tessivar::host
