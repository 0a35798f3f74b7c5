/*
 * Sends window-manager requests from the app to the native handler over the shared channel. Each
 * public method only picks a method name and the argument fields the handler reads, then goes
 * through request or ask, which wrap them as {"method","arguments"} and call callMethod with the
 * plugin's name for errors. request ignores the reply's content and calls onDone when one is
 * given, while ask accepts only a boolean reply and passes it to onAnswer.
 */
#include "platform/plugins/window_manager/window_manager.h"

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "platform/plugins/window_manager/window_manager_channel.h"

namespace tessivar::plugins {

namespace wm = window_manager;
using engine::Json;

namespace {

Json message(const char* method, Json arguments) {
  // Builds the envelope the handler checks before dispatching: "method" as a string and
  // "arguments" as an object.
  return {{"method", method}, {"arguments", std::move(arguments)}};
}

}  // namespace

void WindowManager::request(const char* method, Json arguments, Done onDone,
                            ErrorHandler onError) const {
  callMethod<std::nullptr_t>(
      messenger_, wm::kChannel, kPluginName, message(method, std::move(arguments)),
      [](const Json&) { return nullptr; },
      [onDone = std::move(onDone)](std::nullptr_t) {
        // onDone may be left empty, and then a successful reply is simply dropped.
        if (onDone) {
          onDone();
        }
      },
      std::move(onError));
}

void WindowManager::ask(const char* method, Answer onAnswer, ErrorHandler onError) const {
  callMethod<bool>(
      messenger_, wm::kChannel, kPluginName, message(method, Json::object()),
      [](const Json& result) {
        // Any reply other than a boolean, null included, throws invalid_argument with the reply's
        // JSON text in the message.
        if (!result.is_boolean()) {
          throw std::invalid_argument("Expected a boolean, got " + result.dump());
        }
        return result.get<bool>();
      },
      std::move(onAnswer), std::move(onError));
}

void WindowManager::ensureInitialized(Done onDone, ErrorHandler onError) const {
  // The handler replies to this at once, even before there is a window.
  request(wm::method::kEnsureInitialized, Json::object(), std::move(onDone), std::move(onError));
}

void WindowManager::waitUntilReadyToShow(Done callback, ErrorHandler onError) const {
  // The callback may run many timer ticks later, once the handler finds a window.
  request(wm::method::kWaitUntilReadyToShow, Json::object(), std::move(callback),
          std::move(onError));
}

void WindowManager::setResizable(bool resizable, Done onDone, ErrorHandler onError) const {
  // "value" is the key the handler's flag() reads; the three set...able methods share it.
  request(wm::method::kSetResizable, {{"value", resizable}}, std::move(onDone), std::move(onError));
}

void WindowManager::setMinimizable(bool minimizable, Done onDone, ErrorHandler onError) const {
  request(wm::method::kSetMinimizable, {{"value", minimizable}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::setMaximizable(bool maximizable, Done onDone, ErrorHandler onError) const {
  request(wm::method::kSetMaximizable, {{"value", maximizable}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::setBrightness(const std::string& brightness, Done onDone,
                                  ErrorHandler onError) const {
  // The handler compares with "dark" only, so any other text gives a light title bar.
  request(wm::method::kSetBrightness, {{"brightness", brightness}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::setTitle(const std::string& title, Done onDone, ErrorHandler onError) const {
  request(wm::method::kSetTitle, {{"title", title}}, std::move(onDone), std::move(onError));
}

void WindowManager::setTitleBarStyle(const std::string& style, bool windowButtonVisibility,
                                     Done onDone, ErrorHandler onError) const {
  // The handler accepts "normal" only; any other style comes back through onError.
  request(wm::method::kSetTitleBarStyle,
          {{"style", style}, {"windowButtonVisibility", windowButtonVisibility}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::isFullScreen(Answer onAnswer, ErrorHandler onError) const {
  ask(wm::method::kIsFullScreen, std::move(onAnswer), std::move(onError));
}

void WindowManager::setFullScreen(bool fullScreen, Done onDone, ErrorHandler onError) const {
  // Leaving full screen when it was never entered through this plugin does nothing on the native
  // side.
  request(wm::method::kSetFullScreen, {{"value", fullScreen}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::isMaximized(Answer onAnswer, ErrorHandler onError) const {
  ask(wm::method::kIsMaximized, std::move(onAnswer), std::move(onError));
}

void WindowManager::unmaximize(Done onDone, ErrorHandler onError) const {
  request(wm::method::kUnmaximize, Json::object(), std::move(onDone), std::move(onError));
}

void WindowManager::isMinimized(Answer onAnswer, ErrorHandler onError) const {
  ask(wm::method::kIsMinimized, std::move(onAnswer), std::move(onError));
}

void WindowManager::restore(Done onDone, ErrorHandler onError) const {
  request(wm::method::kRestore, Json::object(), std::move(onDone), std::move(onError));
}

void WindowManager::setSize(double width, double height, Done onDone, ErrorHandler onError) const {
  // Each side must lie between 0 and 32767 or the handler refuses the whole request.
  request(wm::method::kSetSize, {{"width", width}, {"height", height}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::setSkipTaskbar(bool skip, Done onDone, ErrorHandler onError) const {
  request(wm::method::kSetSkipTaskbar, {{"value", skip}}, std::move(onDone), std::move(onError));
}

// The native side restores a minimized window, shows it and asks for the foreground.
void WindowManager::show(Done onDone, ErrorHandler onError) const {
  request(wm::method::kShow, Json::object(), std::move(onDone), std::move(onError));
}

void WindowManager::focus(Done onDone, ErrorHandler onError) const {
  request(wm::method::kFocus, Json::object(), std::move(onDone), std::move(onError));
}

}  // namespace tessivar::plugins
