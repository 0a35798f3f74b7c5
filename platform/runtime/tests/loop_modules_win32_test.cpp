// Loops of two modules (this exe and a DLL, each with its own copy of the
// runtime) on one thread: separate window classes, and neither takes the
// other's messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/runtime/event_loop.h"
#include "platform/runtime/tests/loop_module_win32.h"

namespace tessivar::runtime {
namespace {

using namespace std::chrono_literals;

// The loop window classes of this process (other test programs may have
// theirs on the same desktop).
std::set<std::wstring> loopWindowClasses() {
  std::set<std::wstring> classes;
  for (HWND w = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
       w = ::FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(w, &process);
    wchar_t name[128];
    if (process == ::GetCurrentProcessId() && ::GetClassNameW(w, name, 128) > 0 &&
        std::wstring(name).rfind(L"TessivarRuntimeLoop-", 0) == 0) {
      classes.insert(name);
    }
  }
  return classes;
}

TEST(LoopModulesWin32, ExeAndDllLoopsShareAThreadWithoutSteppingOnEachOther) {
  auto own = makeEventLoop();
  void* dll = loop_module_create();
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(loopWindowClasses().size(), 2u) << "one window class per module";

  int ownCount = 0;
  int dllCount = 0;
  own->post([&] { ++ownCount; });
  own->setTimer(5ms, [&] { ++ownCount; });
  loop_module_post_and_time(dll, &dllCount, 5);
  EXPECT_TRUE(own->runUntil([&] { return ownCount == 2 && dllCount == 2; }, 10s));

  loop_module_destroy(dll);
  EXPECT_EQ(loopWindowClasses().size(), 1u);
  own->post([&] { ++ownCount; });
  EXPECT_TRUE(own->runUntil([&] { return ownCount == 3; }, 10s));
  EXPECT_EQ(dllCount, 2);
}

}  // namespace
}  // namespace tessivar::runtime
