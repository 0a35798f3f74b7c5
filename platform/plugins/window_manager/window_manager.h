// The app side of the window manager: asks the native side to change the
// host's top-level window. Every request is asynchronous: `onDone` (or the
// answer) runs on the loop once the native side has carried it out, `onError`
// when it could not; either may be left empty. Sizes are logical pixels.
#pragma once

#include <functional>
#include <string>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/method_call.h"

namespace tessivar::plugins {

class WindowManager {
 public:
  using Done = std::function<void()>;
  using Answer = std::function<void(bool answer)>;

  // Errors name this plugin.
  static constexpr char kPluginName[] = "window_manager";

  explicit WindowManager(engine::MessengerClient messenger) : messenger_(messenger) {}

  void ensureInitialized(Done onDone, ErrorHandler onError = {}) const;
  // `callback` runs once the window exists and can be shown.
  void waitUntilReadyToShow(Done callback, ErrorHandler onError = {}) const;

  void setResizable(bool resizable, Done onDone = {}, ErrorHandler onError = {}) const;
  void setMinimizable(bool minimizable, Done onDone = {}, ErrorHandler onError = {}) const;
  void setMaximizable(bool maximizable, Done onDone = {}, ErrorHandler onError = {}) const;
  // "dark" or "light": the colour of the title bar.
  void setBrightness(const std::string& brightness, Done onDone = {},
                     ErrorHandler onError = {}) const;
  void setTitle(const std::string& title, Done onDone = {}, ErrorHandler onError = {}) const;
  // "normal": the system's caption, with or without its window buttons.
  void setTitleBarStyle(const std::string& style, bool windowButtonVisibility, Done onDone = {},
                        ErrorHandler onError = {}) const;

  void isFullScreen(Answer onAnswer, ErrorHandler onError = {}) const;
  void setFullScreen(bool fullScreen, Done onDone = {}, ErrorHandler onError = {}) const;
  void isMaximized(Answer onAnswer, ErrorHandler onError = {}) const;
  void unmaximize(Done onDone = {}, ErrorHandler onError = {}) const;
  void isMinimized(Answer onAnswer, ErrorHandler onError = {}) const;
  void restore(Done onDone = {}, ErrorHandler onError = {}) const;

  // The outer size of the window, converted with the display's pixel ratio.
  void setSize(double width, double height, Done onDone = {}, ErrorHandler onError = {}) const;
  void setSkipTaskbar(bool skip, Done onDone = {}, ErrorHandler onError = {}) const;
  // Restores a minimized window first, then shows it as the active window.
  void show(Done onDone = {}, ErrorHandler onError = {}) const;
  void focus(Done onDone = {}, ErrorHandler onError = {}) const;

 private:
  void request(const char* method, engine::Json arguments, Done onDone, ErrorHandler onError) const;
  void ask(const char* method, Answer onAnswer, ErrorHandler onError) const;

  engine::MessengerClient messenger_;
};

}  // namespace tessivar::plugins
