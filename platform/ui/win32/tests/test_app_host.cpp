// Shows the test application in a window until it is closed, for looking at
// it (a screenshot under Xvfb). Arguments go to the application, e.g.
// "--open-dialog".
#include <string>
#include <vector>

#include "platform/ui/win32/tests/test_host.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tessivar::ui::hosttest::TestHost host(L"ui_test_app.dll", arguments);
  if (host.failed()) {
    return 1;
  }
  MSG message;
  while (IsWindow(host.window()) && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
