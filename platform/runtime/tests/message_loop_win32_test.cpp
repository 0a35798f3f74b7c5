// The Win32 loop under a host's own message loop: it owns no loop of its
// own, and runUntil leaves the host's WM_QUIT where the host will find it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/event_loop.h"

namespace tessivar::runtime {
namespace {

using namespace std::chrono_literals;

TEST(MessageLoopWin32, HostsGetMessageLoopRunsTasksAndTimers) {
  auto loop = makeEventLoop();
  std::string seen;
  loop->setTimer(10ms, [&] {
    seen += 't';
    loop->post([&] {
      seen += 'q';
      ::PostQuitMessage(3);
    });
  });
  loop->post([&] { seen += 'p'; });
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(seen, "ptq");
}

TEST(MessageLoopWin32, RunUntilPutsTheHostsQuitBack) {
  auto loop = makeEventLoop();
  loop->post([] { ::PostQuitMessage(7); });
  EXPECT_FALSE(loop->runUntil([] { return false; }, 10s));
  MSG msg;
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
}  // namespace tessivar::runtime
