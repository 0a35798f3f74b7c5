// Tests choose the DPI that the engine would report for every monitor.
#include "host/tests/fake_monitor_dpi.h"

#include "host/monitor_dpi.h"

namespace tessivar::host {

namespace {
UINT fakeDpi = 96;
}

void SetFakeMonitorDpi(UINT dpi) {
  fakeDpi = dpi;
}

UINT MonitorDpi(HMONITOR) {
  return fakeDpi;
}

}  // namespace tessivar::host
