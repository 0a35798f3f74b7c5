// The application side of engine.dll: binds the toolkit to the engine's view
// and the UI thread. An application library's entry hands the engine's
// services to EngineBinding::start with a function that shows the first
// screen; the binding then owns the event loop, the Win32 renderer on the
// view and the toolkit's View, answers the engine's hooks, and ends with the
// engine's shutdown hook.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/app_entry_api.h"
#include "platform/runtime/message_loop_win32.h"
#include "platform/ui/view.h"
#include "platform/ui/win32/win32_renderer.h"

namespace tessivar::ui {

class EngineBinding {
 public:
  using Start = std::function<void(EngineBinding&)>;

  // For the entry: fills `hooks` and runs `start`. Returns the entry's
  // result: 0 when the application runs, 1 when it could not start.
  static int start(const TsvEngineServices* services, TsvAppHooks* hooks, Start start) noexcept;

  View& view() { return view_; }
  runtime::EventLoop& loop() { return loop_; }
  TessivarMessenger* messenger() const { return services_.messenger; }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  explicit EngineBinding(const TsvEngineServices& services);

  static int viewMessage(void* app, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                         LRESULT* result);
  static int topLevelMessage(void* app, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                             LRESULT* result);
  static void redraw(void* app);
  static void fontsChanged(void* app);
  static void streamsChanged(void* app);
  static void shutdown(void* app);

  TsvEngineServices services_;
  std::vector<std::string> arguments_;
  runtime::MessageLoop loop_;
  // The renderer reports to the view, made after it: the view reaches its
  // renderer only in frames.
  Win32Renderer renderer_;
  View view_;
};

}  // namespace tessivar::ui
