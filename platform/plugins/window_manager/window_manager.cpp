#include "platform/plugins/window_manager/window_manager.h"

#include <utility>

#include "platform/plugins/window_manager/window_manager_channel.h"

namespace tessivar::plugins {

namespace wm = window_manager;
using engine::Json;

void WindowManager::send(const char* method, Json arguments,
                         std::function<void(const Json& result)> onResult,
                         ErrorHandler onError) const {
  auto fail = [onError](std::string code, std::string message) {
    if (onError) {
      onError(PluginError{kPluginName, std::move(code), std::move(message)});
    }
  };
  Json message{{"method", method}, {"arguments", std::move(arguments)}};
  const bool sent = messenger_.send(wm::kChannel, message,
                                    [fail, onResult = std::move(onResult)](engine::Reply reply) {
                                      if (reply.error) {
                                        fail(reply.error->code, reply.error->message);
                                      } else {
                                        onResult(reply.result);
                                      }
                                    });
  if (!sent) {
    fail(engine::error_code::kMessengerClosed, "The request could not be sent");
  }
}

void WindowManager::request(const char* method, Json arguments, Done onDone,
                            ErrorHandler onError) const {
  send(
      method, std::move(arguments),
      [onDone = std::move(onDone)](const Json&) {
        if (onDone) {
          onDone();
        }
      },
      std::move(onError));
}

void WindowManager::ask(const char* method, Answer onAnswer, ErrorHandler onError) const {
  send(
      method, Json::object(),
      [onAnswer = std::move(onAnswer), onError](const Json& result) {
        if (!result.is_boolean()) {
          if (onError) {
            onError(PluginError{kPluginName, engine::error_code::kInvalidReply,
                                "Expected a boolean, got " + result.dump()});
          }
          return;
        }
        if (onAnswer) {
          onAnswer(result.get<bool>());
        }
      },
      onError);
}

void WindowManager::ensureInitialized(Done onDone, ErrorHandler onError) const {
  request(wm::method::kEnsureInitialized, Json::object(), std::move(onDone), std::move(onError));
}

void WindowManager::waitUntilReadyToShow(Done callback, ErrorHandler onError) const {
  request(wm::method::kWaitUntilReadyToShow, Json::object(), std::move(callback),
          std::move(onError));
}

void WindowManager::setResizable(bool resizable, Done onDone, ErrorHandler onError) const {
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
  request(wm::method::kSetBrightness, {{"brightness", brightness}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::setTitle(const std::string& title, Done onDone, ErrorHandler onError) const {
  request(wm::method::kSetTitle, {{"title", title}}, std::move(onDone), std::move(onError));
}

void WindowManager::setTitleBarStyle(const std::string& style, bool windowButtonVisibility,
                                     Done onDone, ErrorHandler onError) const {
  request(wm::method::kSetTitleBarStyle,
          {{"style", style}, {"windowButtonVisibility", windowButtonVisibility}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::isFullScreen(Answer onAnswer, ErrorHandler onError) const {
  ask(wm::method::kIsFullScreen, std::move(onAnswer), std::move(onError));
}

void WindowManager::setFullScreen(bool fullScreen, Done onDone, ErrorHandler onError) const {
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
  request(wm::method::kSetSize, {{"width", width}, {"height", height}}, std::move(onDone),
          std::move(onError));
}

void WindowManager::setSkipTaskbar(bool skip, Done onDone, ErrorHandler onError) const {
  request(wm::method::kSetSkipTaskbar, {{"value", skip}}, std::move(onDone), std::move(onError));
}

void WindowManager::show(Done onDone, ErrorHandler onError) const {
  request(wm::method::kShow, Json::object(), std::move(onDone), std::move(onError));
}

void WindowManager::focus(Done onDone, ErrorHandler onError) const {
  request(wm::method::kFocus, Json::object(), std::move(onDone), std::move(onError));
}

}  // namespace tessivar::plugins
