/*
 * Implements MessageLoop over a message-only window that receives three kinds of message: the
 * wake-up posted by post() and by armTimer, the single WM_TIMER, and per-watch socket messages
 * from WSAAsyncSelect. windowProc finds the loop through the window's user data and routes these
 * messages to it. Wake-ups and WM_TIMER both run runWork, which runs a batch of posted tasks and
 * the due timers and then re-arms the one Win32 timer. The window class is reference-counted per
 * module.
 */
#include <algorithm>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/runtime/guarded_call.h"
#include "platform/runtime/message_loop_win32.h"

namespace tessivar::runtime {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
// Socket watches use message numbers from this range, in turn.
constexpr UINT kFirstSocketMessage = WM_APP + 0x100;
// The top of the application range (WM_APP through 0xBFFF), so socket numbers never collide with
// system messages.
constexpr UINT kLastSocketMessage = 0xBFFF;
constexpr UINT_PTR kTimerId = 1;

// Each module (exe, app DLL, engine DLL) links its own copy of the runtime,
// so the class is registered per module, under a name carrying the module's
// address: two copies never share a class or a window procedure. Loops of
// one module share its class, registered while any of them lives.
struct LoopWindowClass {
  std::mutex mutex;
  int users = 0;
  HMODULE module = nullptr;
  std::wstring name;
};

LoopWindowClass& loopWindowClass() {
  static LoopWindowClass instance;
  return instance;
}

// Asks which module holds loopWindowClass's code, that is, this copy of the runtime;
// UNCHANGED_REFCOUNT takes no reference, so nothing needs freeing.
HMODULE thisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&loopWindowClass), &module);
  return module;
}

void acquireWindowClass(WNDPROC proc) {
  LoopWindowClass& c = loopWindowClass();
  std::lock_guard lock(c.mutex);
  // Only the first user registers the class; later loops of the module reuse it.
  if (c.users++ > 0) {
    return;
  }
  c.module = thisModule();
  wchar_t name[64];
  // %p of the module handle makes the name differ per module, since two loaded modules never share
  // a base address.
  std::swprintf(name, 64, L"TessivarRuntimeLoop-%p", static_cast<void*>(c.module));
  c.name = name;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = c.module;
  wc.lpszClassName = c.name.c_str();
  ::RegisterClassExW(&wc);
}

void releaseWindowClass() {
  LoopWindowClass& c = loopWindowClass();
  std::lock_guard lock(c.mutex);
  if (--c.users == 0) {
    ::UnregisterClassW(c.name.c_str(), c.module);
  }
}

}  // namespace

MessageLoop::MessageLoop() : lastSocketMessage_(kLastSocketMessage) {
  acquireWindowClass(&MessageLoop::windowProc);
  const LoopWindowClass& c = loopWindowClass();
  // `this` is passed as the creation parameter, so windowProc can store it at WM_NCCREATE, before
  // any later message needs it.
  window_ = win32::UniqueWindow(::CreateWindowExW(0, c.name.c_str(), L"", 0, 0, 0, 0, 0,
                                                  HWND_MESSAGE, nullptr, c.module, this));
  if (!window_) {
    // The destructor does not run when a constructor throws, so the class reference taken above is
    // returned here.
    releaseWindowClass();
    throw std::runtime_error("CreateWindowExW failed: the event loop has no window");
  }
}

MessageLoop::~MessageLoop() {
  for (const auto& [socket, message] : messageOfSocket_) {
    ::WSAAsyncSelect(socket, window_.get(), 0, 0);
  }
  ::KillTimer(window_.get(), kTimerId);
  // No late message may reach this object while it goes.
  ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
  releaseWindowClass();
  // Handlers are destroyed only after the window is gone, through a local moved-out map, so one
  // that reaches back into the loop finds sockets_ already empty.
  auto sockets = std::exchange(sockets_, {});
}

LRESULT CALLBACK MessageLoop::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Anything else, and anything that arrives after the destructor cleared the user data, goes to
  // DefWindowProcW.
  if (self != nullptr && (message == kWakeMessage || message == WM_TIMER ||
                          (message >= kFirstSocketMessage && message <= kLastSocketMessage))) {
    return self->handle(message, wParam, lParam);
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT MessageLoop::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWakeMessage || message == WM_TIMER) {
    runWork();
    return 0;
  }
  const auto it = sockets_.find(message);
  // A message still queued from an unwatched socket may carry a number since reused; wParam names
  // the sending socket, so a mismatch is dropped.
  if (it == sockets_.end() || it->second.socket != static_cast<SOCKET>(wParam)) {
    return 0;
  }
  // A copy: the handler may unwatch its socket, which destroys the original.
  SocketHandler handler = it->second.handler;
  callGuarded(handler, static_cast<long>(WSAGETSELECTEVENT(lParam)),
              static_cast<int>(WSAGETSELECTERROR(lParam)));
  return 0;
}

void MessageLoop::runWork() {
  // Inside a message there is no caller waiting on a condition, so the batch never stops early.
  runBatch(posted_, [] { return false; });
  const auto passTime = Clock::now();
  while (timers_.runOne(passTime)) {
  }
  // The earliest due time may have changed after timers ran or repeated.
  armTimer();
}

void MessageLoop::wake() {
  ::PostMessageW(window_.get(), kWakeMessage, 0, 0);
}

void MessageLoop::post(Task task) {
  if (posted_.push(std::move(task))) {
    wake();
  }
}

TimerId MessageLoop::setTimer(std::chrono::milliseconds delay, Task task, bool repeating) {
  const TimerId id = timers_.add(Clock::now(), delay, std::move(task), repeating);
  armTimer();
  return id;
}

void MessageLoop::cancelTimer(TimerId id) {
  timers_.cancel(id);
  armTimer();
}

// One Win32 timer stands for the earliest of the queue's timers.
void MessageLoop::armTimer() {
  const auto due = timers_.nextDue();
  if (!due) {
    ::KillTimer(window_.get(), kTimerId);
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
  // Already due: a wake message runs runWork as soon as it is dispatched, instead of a timer.
  if (wait.count() <= 0) {
    ::KillTimer(window_.get(), kTimerId);
    wake();
    return;
  }
  // A wait longer than USER_TIMER_MAXIMUM fires early; runWork then re-arms for the rest.
  const auto ms = std::clamp<long long>(wait.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  ::SetTimer(window_.get(), kTimerId, static_cast<UINT>(ms), nullptr);
}

UINT MessageLoop::freeSocketMessage() const {
  // Moves round-robin from the last number used, wrapping to the first and skipping numbers held
  // by live watches, so a freed number is reused as late as possible.
  do {
    lastSocketMessage_ =
        lastSocketMessage_ >= kLastSocketMessage ? kFirstSocketMessage : lastSocketMessage_ + 1;
  } while (sockets_.count(lastSocketMessage_) != 0);
  return lastSocketMessage_;
}

bool MessageLoop::watchSocket(SOCKET s, long events, SocketHandler handler) {
  // Drops an earlier watch of `s` first, so its old number and handler do not linger.
  unwatchSocket(s);
  const UINT message = freeSocketMessage();
  if (::WSAAsyncSelect(s, window_.get(), message, events) != 0) {
    // Nothing is recorded on failure, so the chosen number stays free.
    return false;
  }
  sockets_[message] = SocketWatch{s, std::move(handler)};
  messageOfSocket_[s] = message;
  return true;
}

void MessageLoop::unwatchSocket(SOCKET s) {
  const auto it = messageOfSocket_.find(s);
  if (it == messageOfSocket_.end()) {
    return;
  }
  ::WSAAsyncSelect(s, window_.get(), 0, 0);
  const auto watch = sockets_.find(it->second);
  messageOfSocket_.erase(it);
  if (watch != sockets_.end()) {
    // Moved out first: destroying the handler may destroy its socket's
    // owner, which may call back here.
    auto gone = std::move(watch->second);
    sockets_.erase(watch);
  }
}

bool MessageLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) {
      return true;
    }
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      if (done()) {
        return true;
      }
    }
    // Rounded up so a fraction of a millisecond left still waits, e.g. 0.4 ms waits 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return done();
    }
    ::MsgWaitForMultipleObjectsEx(0, nullptr,
                                  static_cast<DWORD>(std::min<long long>(left.count(), 3'600'000)),
                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

std::unique_ptr<EventLoop> makeEventLoop() {
  return std::make_unique<MessageLoop>();
}

}  // namespace tessivar::runtime
