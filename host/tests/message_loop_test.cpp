/*
 * Checks RunMessageLoop against real and failing message retrieval. A message-only window counts
 * the WM_APP messages the loop dispatches before WM_QUIT. A substitute for GetMessageW, handed to
 * the loop, shows that the loop returns false after the first error.
 */
#include "host/message_loop.h"

#include <gtest/gtest.h>

namespace tessivar::host {
namespace {

int appMessages = 0;
LRESULT CALLBACK countAppMessages(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    ++appMessages;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST(RunMessageLoop, DispatchesUntilWmQuit) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = countAppMessages;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"MessageLoopTestWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  appMessages = 0;
  // WM_QUIT is handed out only once the queue holds nothing else, so both WM_APP posts are
  // dispatched first and the count is 2.
  PostMessageW(window, WM_APP, 0, 0);
  PostMessageW(window, WM_APP, 0, 0);
  PostQuitMessage(0);
  EXPECT_TRUE(RunMessageLoop());
  EXPECT_EQ(appMessages, 2);
  DestroyWindow(window);
}

// GetMessageW's -1 (an error) would come back on every call: the loop must
// end instead of spinning.
int fetches = 0;
BOOL WINAPI failingGetMessage(LPMSG, HWND, UINT, UINT) {
  ++fetches;
  return fetches == 1 ? -1 : 0;
}

TEST(RunMessageLoop, EndsWhenFetchingFails) {
  fetches = 0;
  EXPECT_FALSE(RunMessageLoop(failingGetMessage));
  EXPECT_EQ(fetches, 1);
}

}  // namespace
}  // namespace tessivar::host
