#include "host/message_loop.h"

namespace tessivar::host {

// The fetch function is a parameter so tests can feed their own messages; 0 means WM_QUIT, -1
// failure.
bool RunMessageLoop(GetMessageFunction getMessage) {
  MSG message;
  for (;;) {
    const BOOL fetched = getMessage(&message, nullptr, 0, 0);
    if (fetched == 0) {
      return true;
    }
    if (fetched == -1) {
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace tessivar::host
