// The Win32 loop. It owns no message loop: the host's GetMessage /
// DispatchMessage loop drives it through a message-only window of its own.
// post() is PostMessage of one wake-up message over a locked queue, the
// timers share one SetTimer, and sockets report readiness through
// WSAAsyncSelect, each watch with a message number of its own so a message
// still queued for a closed socket never reaches a new one.
#pragma once

#include <map>

#include "platform/runtime/event_loop.h"
#include "platform/runtime/posted_tasks.h"
#include "platform/runtime/timer_queue.h"
#include "platform/win32/owned.h"

namespace tessivar::runtime {

class MessageLoop final : public EventLoop {
 public:
  // Called on the loop with WSAGETSELECTEVENT and WSAGETSELECTERROR.
  using SocketHandler = std::function<void(long event, int error)>;

  MessageLoop();
  ~MessageLoop() override;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  void post(Task task) override;
  TimerId setTimer(std::chrono::milliseconds delay, Task task, bool repeating = false) override;
  void cancelTimer(TimerId id) override;
  Clock::time_point now() const override { return Clock::now(); }
  // Pumps the thread's messages (all windows', as the host's loop would). A
  // WM_QUIT met on the way is put back for the host and ends the run.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;

  // WSAAsyncSelect of `events` (FD_READ, FD_WRITE, ...) for `s`, which also
  // makes the socket non-blocking. Replaces an earlier watch of it.
  // Returns false (and WSAGetLastError tells why) when Winsock refuses.
  bool watchSocket(SOCKET s, long events, SocketHandler handler);
  void unwatchSocket(SOCKET s);

 private:
  struct SocketWatch {
    SOCKET socket;
    SocketHandler handler;
  };

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void runWork();
  void armTimer();
  void wake();
  UINT freeSocketMessage() const;

  win32::UniqueWindow window_;
  PostedTasks posted_;
  TimerQueue timers_;
  std::map<UINT, SocketWatch> sockets_;
  std::map<SOCKET, UINT> messageOfSocket_;
  mutable UINT lastSocketMessage_;
};

}  // namespace tessivar::runtime
