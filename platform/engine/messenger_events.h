// Event channels: streams of events from a native side to a listener, made
// of plain messenger messages (header-only, like messenger_client.h).
//
// Wire protocol, for an event channel named C:
//
//   listener -> C   {"method":"listen","stream":S,"arguments":ARGS}
//                   reply: null when the stream is open; an error when the
//                   native side refuses it (the stream is then over)
//   native   -> S   {"event":EVENT}                      any number of times
//   native   -> S   {"done":true}                        last message, or
//                   {"error":{"code":..,"message":..,"details":..}}
//   listener -> C   {"method":"cancel","stream":S}
//                   reply: null, also for a stream that is already over
//
// S, the stream's own channel, is C + "#" + a tessivar_messenger_new_id()
// number, so it is unique across modules. The listener handles S: it sets
// the handler before sending "listen" and clears it on done, error or
// cancel, so nothing reaches it after cancel() returns (messages still on
// their way find no handler). The native side sends on S without asking for
// replies. A stream whose native side drops its last EventSink without
// ending it ends with "stream-dropped"; one still open when its EventChannel
// goes ends with "stream-closed".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/engine/messenger_client.h"

namespace tessivar::engine {

namespace error_code {
inline constexpr char kStreamDropped[] = "stream-dropped";
inline constexpr char kStreamClosed[] = "stream-closed";
}  // namespace error_code

namespace messenger_detail {

inline Json errorJson(const MessengerError& error) {
  Json value = {{"code", error.code}, {"message", error.message}};
  if (error.details) {
    value["details"] = *error.details;
  }
  return value;
}

inline const std::string* stringMember(const Json& message, const char* name) {
  if (!message.is_object()) {
    return nullptr;
  }
  auto found = message.find(name);
  return found != message.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                      : nullptr;
}

inline MessengerError errorFromJson(const Json& value) {
  const std::string* code = stringMember(value, "code");
  if (code == nullptr) {
    return {error_code::kInvalidMessage, "The stream ended with a malformed error", {}};
  }
  const std::string* message = stringMember(value, "message");
  MessengerError error{*code, message != nullptr ? *message : "", {}};
  if (auto details = value.find("details"); details != value.end()) {
    error.details = *details;
  }
  return error;
}

// One stream on the native side, shared by the EventSink copies.
struct NativeStream {
  TessivarMessenger* messenger = nullptr;
  std::string channel;  // the stream's own channel, S
  bool over = false;
  std::function<void()> onCancel;
  std::function<void()> forget;  // takes the stream out of its channel's table

  NativeStream() = default;
  NativeStream(const NativeStream&) = delete;
  NativeStream& operator=(const NativeStream&) = delete;
  ~NativeStream() {
    end({{"error", errorJson({error_code::kStreamDropped,
                              "The stream's source went away without ending it",
                              {}})}});
  }

  bool push(const Json& message) {
    return !over && MessengerClient(messenger).send(channel, message);
  }

  // Sends the stream's last message, once.
  void end(const Json& message) {
    if (over) {
      return;
    }
    push(message);
    over = true;
    onCancel = nullptr;
    if (auto f = std::exchange(forget, nullptr)) {
      f();
    }
  }
};

}  // namespace messenger_detail

// The native side's handle to one stream; copies share the stream. Calls on
// a stream that is over do nothing.
class EventSink {
 public:
  explicit EventSink(std::shared_ptr<messenger_detail::NativeStream> stream)
      : stream_(std::move(stream)) {}

  // Whether the listener still receives events.
  bool active() const { return !stream_->over; }

  // Returns false when the event was not sent (the stream is over).
  bool event(const Json& value) const { return stream_->push({{"event", value}}); }

  void done() const { stream_->end({{"done", true}}); }

  void error(const MessengerError& error) const {
    stream_->end({{"error", messenger_detail::errorJson(error)}});
  }

  // Runs once when the listener cancels (not when the stream ends otherwise).
  void onCancel(std::function<void()> callback) const {
    if (!stream_->over) {
      stream_->onCancel = std::move(callback);
    }
  }

 private:
  std::shared_ptr<messenger_detail::NativeStream> stream_;
};

// Opens a stream for a listener: keep the sink to push events, or return an
// error to refuse the stream.
using ListenHandler =
    std::function<std::optional<MessengerError>(const Json& arguments, EventSink sink)>;

// The native side of an event channel: handles "listen" and "cancel" on its
// channel for as long as it lives.
class EventChannel {
 public:
  EventChannel(TessivarMessenger* messenger, std::string channel, ListenHandler onListen)
      : state_(std::make_shared<State>()) {
    state_->messenger = messenger;
    state_->onListen = std::move(onListen);
    handler_ = ChannelHandler(messenger, std::move(channel),
                              [state = state_](const Json& message, Responder& responder) {
                                state->handle(message, responder);
                              });
  }
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;
  EventChannel(EventChannel&&) noexcept = default;
  EventChannel& operator=(EventChannel&&) = delete;

  ~EventChannel() {
    handler_.reset();
    if (state_) {
      state_->closeAll();
    }
  }

  bool registered() const { return handler_.registered(); }

 private:
  struct State : std::enable_shared_from_this<State> {
    TessivarMessenger* messenger = nullptr;
    ListenHandler onListen;
    std::map<std::string, std::weak_ptr<messenger_detail::NativeStream>> streams;

    void handle(const Json& message, Responder& responder) {
      const std::string* method = messenger_detail::stringMember(message, "method");
      const std::string* stream = messenger_detail::stringMember(message, "stream");
      if (method == nullptr || stream == nullptr || stream->empty()) {
        responder.error(error_code::kInvalidMessage, "Expected {\"method\", \"stream\"}");
      } else if (*method == "listen") {
        listen(*stream, message.value("arguments", Json()), responder);
      } else if (*method == "cancel") {
        cancel(*stream);
        responder.result(nullptr);
      } else {
        responder.error(error_code::kInvalidMessage, "Unknown method \"" + *method + "\"");
      }
    }

    void listen(const std::string& name, const Json& arguments, Responder& responder) {
      if (streams.count(name) != 0) {
        responder.error(error_code::kInvalidMessage, "Stream \"" + name + "\" is already open");
        return;
      }
      auto stream = std::make_shared<messenger_detail::NativeStream>();
      stream->messenger = messenger;
      stream->channel = name;
      stream->forget = [weak = weak_from_this(), name] {
        if (auto self = weak.lock()) {
          self->streams.erase(name);
        }
      };
      streams.emplace(name, stream);
      std::optional<MessengerError> refusal;
      try {
        refusal = onListen(arguments, EventSink(stream));
      } catch (const std::exception& e) {
        refusal = MessengerError{error_code::kHandlerFailed, e.what(), {}};
      }
      if (refusal) {
        // The reply carries the refusal; nothing more goes to the stream.
        stream->over = true;
        stream->onCancel = nullptr;
        streams.erase(name);
        responder.error(*refusal);
        return;
      }
      responder.result(nullptr);
    }

    void cancel(const std::string& name) {
      auto found = streams.find(name);
      if (found == streams.end()) {
        return;
      }
      auto stream = found->second.lock();
      streams.erase(found);
      if (!stream || stream->over) {
        return;
      }
      stream->over = true;
      stream->forget = nullptr;
      if (auto onCancel = std::exchange(stream->onCancel, nullptr)) {
        onCancel();
      }
    }

    void closeAll() {
      auto open = std::exchange(streams, {});
      for (auto& [name, weak] : open) {
        if (auto stream = weak.lock()) {
          stream->forget = nullptr;
          stream->end(
              {{"error", messenger_detail::errorJson(
                             {error_code::kStreamClosed, "The event channel closed", {}})}});
        }
      }
    }
  };

  std::shared_ptr<State> state_;
  ChannelHandler handler_;
};

// What a listener is told; each may be empty. After error or done nothing
// more arrives.
struct StreamHandlers {
  std::function<void(const Json& event)> onEvent;
  std::function<void(const MessengerError& error)> onError;
  std::function<void()> onDone;
};

// The listener's side of one stream: cancelled on destruction.
class EventSubscription {
 public:
  EventSubscription() = default;

  // Subscribes to the event channel `channel` with `arguments`. When the
  // message cannot be sent at all, the subscription is inactive at once and
  // no handler runs.
  EventSubscription(TessivarMessenger* messenger, const std::string& channel, const Json& arguments,
                    StreamHandlers handlers)
      : state_(std::make_shared<State>()) {
    state_->messenger = messenger;
    state_->channel = channel;
    state_->handlers = std::move(handlers);
    state_->stream = channel + "#" + std::to_string(tessivar_messenger_new_id(messenger));
    state_->handler = ChannelHandler(
        messenger, state_->stream,
        [weak = std::weak_ptr<State>(state_)](const Json& message, Responder& responder) {
          responder.result(nullptr);
          if (auto state = weak.lock()) {
            state->receive(message);
          }
        });
    const bool sent =
        state_->handler.registered() &&
        MessengerClient(messenger).send(
            channel, {{"method", "listen"}, {"stream", state_->stream}, {"arguments", arguments}},
            [weak = std::weak_ptr<State>(state_)](Reply reply) {
              auto state = weak.lock();
              if (state && !reply.ok()) {
                state->finish();
                if (state->handlers.onError) {
                  state->handlers.onError(*reply.error);
                }
              }
            });
    if (!sent) {
      state_->finish();
      state_.reset();
    }
  }

  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  EventSubscription(EventSubscription&& other) noexcept = default;
  EventSubscription& operator=(EventSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~EventSubscription() { cancel(); }

  // Whether events may still arrive.
  bool active() const { return state_ && !state_->over; }

  // Stops the stream: no event, error or done reaches the handlers after
  // this returns, and the native side is told.
  void cancel() {
    auto state = std::exchange(state_, nullptr);
    if (!state || state->over) {
      return;
    }
    state->finish();
    MessengerClient(state->messenger)
        .send(state->channel, {{"method", "cancel"}, {"stream", state->stream}});
  }

 private:
  struct State {
    TessivarMessenger* messenger = nullptr;
    std::string channel;
    std::string stream;
    StreamHandlers handlers;
    ChannelHandler handler;
    bool over = false;

    void finish() {
      over = true;
      handler.reset();
    }

    void receive(const Json& message) {
      if (over || !message.is_object()) {
        return;
      }
      if (auto event = message.find("event"); event != message.end()) {
        if (handlers.onEvent) {
          handlers.onEvent(*event);
        }
      } else if (auto error = message.find("error"); error != message.end()) {
        finish();
        if (handlers.onError) {
          handlers.onError(messenger_detail::errorFromJson(*error));
        }
      } else if (message.contains("done")) {
        finish();
        if (handlers.onDone) {
          handlers.onDone();
        }
      }
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace tessivar::engine
