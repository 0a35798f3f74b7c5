#pragma once

#include <windows.h>

namespace tessivar::host {

void SetFakeMonitorDpi(UINT dpi);

}  // namespace tessivar::host
