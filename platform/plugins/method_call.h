// One call of an app side to its native side: the message goes out on the
// plugin's channel, and on the loop either the decoded result reaches
// `onResult` or the error (the native side's, or the messenger's when nobody
// answers) reaches `onError` in the plugin's error form. A reply that does not
// decode is an error too; the continuations themselves run outside any catch.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/plugin_error.h"

namespace tessivar::plugins {

using ErrorHandler = std::function<void(const PluginError& error)>;

inline constexpr const char* kInvalidReply = "invalid-reply";

template <typename Result>
void callMethod(const engine::MessengerClient& messenger, const char* channel, const char* plugin,
                const nlohmann::json& message,
                std::function<Result(const nlohmann::json& reply)> decode,
                std::function<void(Result result)> onResult, ErrorHandler onError) {
  auto fail = [plugin, onError](std::string code, std::string text) {
    if (onError) {
      onError(PluginError{plugin, std::move(code), std::move(text)});
    }
  };
  auto deliver = [fail, decode = std::move(decode),
                  onResult = std::move(onResult)](engine::Reply reply) {
    if (reply.error) {
      fail(reply.error->code, reply.error->message);
      return;
    }
    std::optional<Result> result;
    try {
      result.emplace(decode(reply.result));
    } catch (const std::exception& e) {
      fail(kInvalidReply, e.what());
      return;
    }
    if (onResult) {
      onResult(std::move(*result));
    }
  };
  if (!messenger.send(channel, message, std::move(deliver))) {
    fail(engine::error_code::kMessengerClosed, "The message could not be sent");
  }
}

}  // namespace tessivar::plugins
