// The DPI of a monitor as the UI engine reports it (96 = 100 %).
#pragma once

#include <windows.h>

namespace tessivar::host {

UINT MonitorDpi(HMONITOR monitor);

}  // namespace tessivar::host
