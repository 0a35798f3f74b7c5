/*
 * Implements the DLL's C functions: a loop made here crosses the boundary as an opaque pointer,
 * and only loop_module_destroy frees it.
 */
#include "platform/runtime/tests/loop_module_win32.h"

#include "platform/runtime/event_loop.h"

using tessivar::runtime::EventLoop;

void* loop_module_create() {
  return tessivar::runtime::makeEventLoop().release();
}

void loop_module_post_and_time(void* loop, int* counter, int ms) {
  auto* l = static_cast<EventLoop*>(loop);
  l->post([counter] { ++*counter; });
  l->setTimer(std::chrono::milliseconds(ms), [counter] { ++*counter; });
}

void loop_module_destroy(void* loop) {
  delete static_cast<EventLoop*>(loop);
}
