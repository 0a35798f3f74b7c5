// C++ over the messenger's C interface, header-only so that every module
// compiles its own copy: only C types and JSON bytes reach the messenger, and
// the std::function objects live and die in the module that made them. No
// exception leaves the callbacks below: a handler that throws answers
// "handler-failed", a reply handler that throws is cut short.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/engine/messenger_api.h"

namespace tessivar::engine {

using Json = nlohmann::json;

// Codes of the errors that the messenger and these wrappers answer with.
namespace error_code {
inline constexpr char kChannelNotFound[] = "channel-not-found";
inline constexpr char kNoReply[] = "no-reply";
inline constexpr char kMessengerClosed[] = "messenger-closed";
inline constexpr char kInvalidMessage[] = "invalid-message";  // not JSON, or not the expected shape
inline constexpr char kInvalidReply[] = "invalid-reply";      // a reply that is not JSON
inline constexpr char kHandlerFailed[] = "handler-failed";    // the handler threw
}  // namespace error_code

struct MessengerError {
  std::string code;
  std::string message;
  std::optional<Json> details;
};

// The answer to one message: `result` when `error` is empty.
struct Reply {
  Json result;
  std::optional<MessengerError> error;

  bool ok() const { return !error.has_value(); }
};

using ReplyHandler = std::function<void(Reply reply)>;

namespace messenger_detail {

// JSON text that never throws for bad UTF-8 in strings (replaced by U+FFFD).
inline std::string toText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline Json parse(const char* text, std::size_t length, bool& ok) {
  if (text == nullptr) {
    ok = length == 0;
    return nullptr;
  }
  Json value = Json::parse(text, text + length, nullptr, false);
  ok = !value.is_discarded();
  return value;
}

inline Reply toReply(const TessivarMessengerReply& raw) {
  Reply reply;
  bool ok = true;
  if (!raw.is_error) {
    reply.result = parse(raw.result, raw.result_length, ok);
    if (!ok) {
      reply.result = nullptr;
      reply.error = MessengerError{error_code::kInvalidReply, "The reply is not valid JSON", {}};
    }
    return reply;
  }
  MessengerError error{
      raw.error_code ? raw.error_code : "", raw.error_message ? raw.error_message : "", {}};
  if (raw.error_details != nullptr) {
    Json details = parse(raw.error_details, raw.error_details_length, ok);
    if (ok) {
      error.details = std::move(details);
    }
  }
  reply.error = std::move(error);
  return reply;
}

inline void deliverReply(void* userData, const TessivarMessengerReply* raw) noexcept {
  std::unique_ptr<ReplyHandler> handler(static_cast<ReplyHandler*>(userData));
  try {
    (*handler)(toReply(*raw));
  } catch (...) {
    // Nobody to tell: the sender's continuation failed on its own.
  }
}

}  // namespace messenger_detail

// Sends messages; a thin value around the handle.
class MessengerClient {
 public:
  explicit MessengerClient(TessivarMessenger* messenger) : messenger_(messenger) {}

  TessivarMessenger* handle() const { return messenger_; }

  // `reply` runs later on the loop, exactly once, unless this returns false
  // (see tessivar_messenger_send).
  bool send(std::string_view channel, const Json& message, ReplyHandler reply = {}) const {
    try {
      std::string name(channel);
      std::string text = messenger_detail::toText(message);
      if (!reply) {
        return tessivar_messenger_send(messenger_, name.c_str(), text.data(), text.size(), nullptr,
                                       nullptr) != 0;
      }
      auto handler = std::make_unique<ReplyHandler>(std::move(reply));
      if (tessivar_messenger_send(messenger_, name.c_str(), text.data(), text.size(),
                                  &messenger_detail::deliverReply, handler.get()) == 0) {
        return false;
      }
      handler.release();  // now owned by the pending reply
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  TessivarMessenger* messenger_;
};

// The answer to one message, owned by whoever will answer it. Answers once;
// later answers are ignored. Dropped without an answer, it answers "no-reply".
class Responder {
 public:
  Responder() = default;
  explicit Responder(TessivarResponder* raw) : raw_(raw) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  Responder(Responder&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      release();
      raw_ = std::exchange(other.raw_, nullptr);
    }
    return *this;
  }
  ~Responder() { release(); }

  // Whether an answer can still be given.
  bool pending() const { return raw_ != nullptr; }

  void result(const Json& value) {
    if (raw_ == nullptr) {
      return;
    }
    std::string text;
    try {
      text = messenger_detail::toText(value);
    } catch (...) {
      error(error_code::kHandlerFailed, "The result could not be written as JSON");
      return;
    }
    tessivar_responder_send_result(std::exchange(raw_, nullptr), text.data(), text.size());
  }

  void error(const std::string& code, const std::string& message,
             const std::optional<Json>& details = std::nullopt) {
    if (raw_ == nullptr) {
      return;
    }
    std::string text;
    try {
      if (details) {
        text = messenger_detail::toText(*details);
      }
    } catch (...) {
      text.clear();
    }
    tessivar_responder_send_error(std::exchange(raw_, nullptr), code.c_str(), message.c_str(),
                                  text.empty() ? nullptr : text.data(), text.size());
  }

  void error(const MessengerError& e) { error(e.code, e.message, e.details); }

 private:
  void release() {
    if (raw_ != nullptr) {
      tessivar_responder_release(std::exchange(raw_, nullptr));
    }
  }

  TessivarResponder* raw_ = nullptr;
};

// Answers `responder` now, or moves it away to answer later.
using MessageHandler = std::function<void(const Json& message, Responder& responder)>;

namespace messenger_detail {

inline void handleMessage(void* userData, const char* text, std::size_t length,
                          TessivarResponder* raw) noexcept {
  Responder responder(raw);
  try {
    bool ok = false;
    Json message = parse(text, length, ok);
    if (!ok) {
      responder.error(error_code::kInvalidMessage, "The message is not valid JSON");
      return;
    }
    (*static_cast<MessageHandler*>(userData))(message, responder);
  } catch (const std::exception& e) {
    responder.error(error_code::kHandlerFailed, e.what());
  } catch (...) {
    responder.error(error_code::kHandlerFailed, "The handler failed");
  }
}

inline void releaseHandler(void* userData) noexcept {
  delete static_cast<MessageHandler*>(userData);
}

}  // namespace messenger_detail

// The registration of one channel's handler: registered on construction (a
// registration replaces the channel's earlier one), cleared on destruction or
// reset() unless another registration has replaced it meanwhile.
class ChannelHandler {
 public:
  ChannelHandler() = default;
  ChannelHandler(TessivarMessenger* messenger, std::string channel, MessageHandler handler)
      : messenger_(messenger), channel_(std::move(channel)) {
    try {
      auto owned = std::make_unique<MessageHandler>(std::move(handler));
      registration_ = tessivar_messenger_set_handler(messenger_, channel_.c_str(),
                                                     &messenger_detail::handleMessage, owned.get(),
                                                     &messenger_detail::releaseHandler);
      if (registration_ != 0) {
        owned.release();  // now owned by the messenger
      }
    } catch (...) {
      registration_ = 0;
    }
  }
  ChannelHandler(const ChannelHandler&) = delete;
  ChannelHandler& operator=(const ChannelHandler&) = delete;
  ChannelHandler(ChannelHandler&& other) noexcept
      : messenger_(other.messenger_),
        channel_(std::move(other.channel_)),
        registration_(std::exchange(other.registration_, 0)) {}
  ChannelHandler& operator=(ChannelHandler&& other) noexcept {
    if (this != &other) {
      reset();
      messenger_ = other.messenger_;
      channel_ = std::move(other.channel_);
      registration_ = std::exchange(other.registration_, 0);
    }
    return *this;
  }
  ~ChannelHandler() { reset(); }

  // Whether the messenger took the registration.
  bool registered() const { return registration_ != 0; }

  void reset() {
    if (registration_ != 0) {
      tessivar_messenger_clear_handler(messenger_, channel_.c_str(),
                                       std::exchange(registration_, 0));
    }
  }

 private:
  TessivarMessenger* messenger_ = nullptr;
  std::string channel_;
  std::uint64_t registration_ = 0;
};

}  // namespace tessivar::engine
