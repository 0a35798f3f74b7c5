// The window's DPI comes from the UI engine, which knows how to ask Windows.
#include "host/monitor_dpi.h"

#include "platform/engine/engine_api.h"

namespace tessivar::host {

UINT MonitorDpi(HMONITOR monitor) {
  return TsvGetDpiForMonitor(monitor);
}

}  // namespace tessivar::host
