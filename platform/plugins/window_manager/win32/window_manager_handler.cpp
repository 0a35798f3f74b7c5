/*
 * Answers window-manager channel messages: it checks the {"method","arguments"} envelope,
 * dispatches on the method name to the window operations, and turns JSON, range and Win32 errors
 * into channel errors. Each message asks the supplied function for the current window, so nothing
 * is cached between messages except full-screen state and pending waits. waitUntilReadyToShow
 * holds its responders and polls with one thread timer every 50 ms until a window appears. The
 * timer callback reaches its handler through a process-wide map keyed by timer id, and the
 * destructor kills any live timer and drops its entry.
 */
#include "platform/plugins/window_manager/win32/window_manager_handler.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/plugins/dll_win32/win32_call_error.h"
#include "platform/plugins/window_manager/window_manager_channel.h"

namespace tessivar::plugins::window_manager {
namespace {

using engine::Json;

// A waiting request is answered on the first tick after the window appears, so about 50 ms later
// at most, plus any delay in the message loop.
constexpr UINT kWindowPollMilliseconds = 50;

// Thread timers carry no user data: each timer's handler, by id.
std::map<UINT_PTR, WindowManagerHandler*>& timers() {
  // One map serves every handler in the process; an entry is added only once SetTimer succeeds and
  // removed wherever that timer is killed.
  static std::map<UINT_PTR, WindowManagerHandler*> byId;
  return byId;
}

// A missing "value" or a non-boolean one throws a Json exception, which handle reports as
// invalid-argument.
bool flag(const Json& arguments) {
  return arguments.at("value").get<bool>();
}

// A window side in logical pixels; Windows keeps sizes in 16 bits.
double length(const Json& arguments, const char* name) {
  const double value = arguments.at(name).get<double>();
  // Written as a negation so NaN is rejected as well, since every comparison with NaN is false;
  // 40000 for "width" throws "width must be between 0 and 32767".
  if (!(value >= 0 && value <= 32767)) {
    throw std::out_of_range(std::string(name) + " must be between 0 and 32767");
  }
  return value;
}

}  // namespace

// Kills a timer still running for waiters and removes its map entry, so a later tick cannot reach
// a destroyed handler.
WindowManagerHandler::~WindowManagerHandler() {
  if (timer_ != 0) {
    KillTimer(nullptr, timer_);
    timers().erase(timer_);
  }
}

// The first try block only checks the envelope; a missing "arguments" becomes an empty object, so
// methods that take none accept it. The second maps the three expected exception types to replies,
// and any other exception leaves this method.
void WindowManagerHandler::handle(const Json& message, engine::Responder& responder) {
  std::string method;
  Json arguments;
  try {
    method = message.at("method").get<std::string>();
    arguments = message.value("arguments", Json::object());
  } catch (const Json::exception&) {
    responder.error(error::kInvalidArgument, "Expected {\"method\":NAME,\"arguments\":{...}}");
    return;
  }
  try {
    // answer replies itself, except for waitUntilReadyToShow, which moves the responder away to
    // answer it later.
    answer(method, arguments, responder);
  } catch (const Json::exception& e) {
    responder.error(error::kInvalidArgument, e.what());
  } catch (const std::out_of_range& e) {
    responder.error(error::kInvalidArgument, e.what());
  } catch (const Win32CallError& e) {
    responder.error(error::kFailed, e.what());
  }
}

void WindowManagerHandler::answer(const std::string& method, const Json& arguments,
                                  engine::Responder& responder) {
  // These two are handled before the window lookup, so they work while there is no window yet.
  if (method == method::kEnsureInitialized) {
    responder.result(nullptr);
    return;
  }
  if (method == method::kWaitUntilReadyToShow) {
    // Moves the caller's responder into the by-value parameter; answer returns at once without
    // using it again.
    waitForWindow(std::move(responder));
    return;
  }
  // Because the lookup comes first, an unknown method sent while there is no window is answered
  // with no-window rather than unknown-method.
  const HWND window = window_();
  if (window == nullptr) {
    responder.error(error::kNoWindow, "The view is not in a top-level window");
    return;
  }
  // Stays null for every setter; only the three queries put a boolean here.
  Json result = nullptr;
  if (method == method::kSetResizable) {
    setStyleBits(window, WS_THICKFRAME, flag(arguments));
  } else if (method == method::kSetMinimizable) {
    setStyleBits(window, WS_MINIMIZEBOX, flag(arguments));
  } else if (method == method::kSetMaximizable) {
    setStyleBits(window, WS_MAXIMIZEBOX, flag(arguments));
  } else if (method == method::kSetBrightness) {
    // Only "dark" gives a dark title bar; "light" and any other text give a light one.
    setDarkTitleBar(window, arguments.at("brightness").get<std::string>() == "dark");
  } else if (method == method::kSetTitle) {
    setTitle(window, arguments.at("title").get<std::string>());
  } else if (method == method::kSetTitleBarStyle) {
    const auto style = arguments.at("style").get<std::string>();
    // "normal" is the only style accepted; any other is refused before the window is touched.
    if (style != "normal") {
      responder.error(error::kInvalidArgument, "Unknown title bar style \"" + style + "\"");
      return;
    }
    setNormalTitleBar(window, arguments.at("windowButtonVisibility").get<bool>());
  } else if (method == method::kIsFullScreen) {
    // Reports only full screen entered through this handler's FullScreen, not whatever state the
    // window is in.
    result = fullScreen_.active();
  } else if (method == method::kSetFullScreen) {
    if (flag(arguments)) {
      fullScreen_.enter(window);
    } else {
      fullScreen_.leave(window);
    }
  } else if (method == method::kIsMaximized) {
    result = IsZoomed(window) != FALSE;
  } else if (method == method::kUnmaximize) {
    // Only a maximized window is restored, so unmaximize leaves a minimized window as it is.
    if (IsZoomed(window)) {
      ShowWindow(window, SW_RESTORE);
    }
  } else if (method == method::kIsMinimized) {
    result = IsIconic(window) != FALSE;
  } else if (method == method::kRestore) {
    ShowWindow(window, SW_RESTORE);
  } else if (method == method::kSetSize) {
    // Both lengths are checked before the window is resized; a value out of range reaches the
    // client as invalid-argument.
    setLogicalSize(window, length(arguments, "width"), length(arguments, "height"));
  } else if (method == method::kSetSkipTaskbar) {
    setSkipTaskbar(window, flag(arguments));
  } else if (method == method::kShow) {
    showActive(window);
  } else if (method == method::kFocus) {
    focus(window);
  } else {
    responder.error(error::kUnknownMethod, "No method \"" + method + "\" on this channel");
    return;
  }
  // Reached only by the branches that have not already replied.
  responder.result(result);
}

// Answers at once if the window exists; otherwise the responder joins the queue and a single
// timer, started by the first waiter, serves the whole queue.
void WindowManagerHandler::waitForWindow(engine::Responder responder) {
  if (window_() != nullptr) {
    responder.result(nullptr);
    return;
  }
  waitingToShow_.push_back(std::move(responder));
  if (timer_ == 0) {
    timer_ = SetTimer(nullptr, 0, kWindowPollMilliseconds, &WindowManagerHandler::onTimer);
    // Waiters are kept only while a timer runs, so the queue here holds just this request; it gets
    // the failure and the queue is emptied.
    if (timer_ == 0) {
      for (auto& waiting : waitingToShow_) {
        waiting.error(error::kFailed, Win32CallError("SetTimer").what());
      }
      waitingToShow_.clear();
      return;
    }
    timers()[timer_] = this;
  }
}

// Runs on each tick and returns while there is still no window; then it kills the timer and
// answers every waiter. std::exchange empties the queue first, so a waiter that asks again starts
// a new timer.
void WindowManagerHandler::answerWaiting() {
  if (window_() == nullptr) {
    return;
  }
  KillTimer(nullptr, timer_);
  timers().erase(timer_);
  timer_ = 0;
  for (auto& waiting : std::exchange(waitingToShow_, {})) {
    waiting.result(nullptr);
  }
}

// Static because SetTimer takes a plain function; ids no longer in the map, such as a timer
// already killed, are ignored.
void CALLBACK WindowManagerHandler::onTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  // Called from the message loop: nothing may be thrown back into it.
  try {
    auto found = timers().find(timer);
    if (found != timers().end()) {
      found->second->answerWaiting();
    }
  } catch (...) {
  }
}

}  // namespace tessivar::plugins::window_manager
