// Answers the window manager's channel by acting on the window that
// `window()` gives at the time of each message (null while there is none).
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/window_manager/win32/window_operations.h"

namespace tessivar::plugins::window_manager {

class WindowManagerHandler {
 public:
  explicit WindowManagerHandler(std::function<HWND()> window) : window_(std::move(window)) {}
  ~WindowManagerHandler();

  WindowManagerHandler(const WindowManagerHandler&) = delete;
  WindowManagerHandler& operator=(const WindowManagerHandler&) = delete;

  void handle(const engine::Json& message, engine::Responder& responder);

 private:
  void answer(const std::string& method, const engine::Json& arguments,
              engine::Responder& responder);
  // "Ready to show" is owed until the window exists; a thread timer looks
  // again while anyone waits.
  void waitForWindow(engine::Responder responder);
  void answerWaiting();
  static void CALLBACK onTimer(HWND, UINT, UINT_PTR timer, DWORD);

  std::function<HWND()> window_;
  FullScreen fullScreen_;
  std::vector<engine::Responder> waitingToShow_;
  UINT_PTR timer_ = 0;
};

}  // namespace tessivar::plugins::window_manager
