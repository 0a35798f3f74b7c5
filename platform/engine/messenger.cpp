#include "platform/engine/messenger.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessivar::engine::messenger_impl {
class Core;
}  // namespace tessivar::engine::messenger_impl

struct TessivarMessenger {
  std::shared_ptr<tessivar::engine::messenger_impl::Core> core;
};

// Holds the core so that an answer given after the messenger closed is
// simply dropped.
struct TessivarResponder {
  std::shared_ptr<tessivar::engine::messenger_impl::Core> core;
  std::uint64_t call;
};

namespace tessivar::engine::messenger_impl {

// One answer, held as owned bytes until the sender's callback gets it.
struct Outcome {
  bool isError = false;
  std::string result;  // JSON
  std::string code;
  std::string message;
  std::optional<std::string> details;  // JSON

  static Outcome error(std::string code, std::string message) {
    Outcome outcome;
    outcome.isError = true;
    outcome.code = std::move(code);
    outcome.message = std::move(message);
    return outcome;
  }
};

struct HandlerEntry {
  TessivarChannelHandler handler = nullptr;
  void* userData = nullptr;
  TessivarReleaseCallback release = nullptr;
  std::uint64_t registration = 0;

  HandlerEntry() = default;
  HandlerEntry(const HandlerEntry&) = delete;
  HandlerEntry& operator=(const HandlerEntry&) = delete;
  ~HandlerEntry() {
    if (release != nullptr) {
      release(userData);
    }
  }
};

struct PendingReply {
  TessivarReplyCallback callback = nullptr;
  void* userData = nullptr;
  bool answered = false;  // the answer is in `outcome` and queued on the loop
  Outcome outcome;
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(runtime::EventLoop& loop) : loop_(loop) {}

  bool send(std::string channel, std::string message, TessivarReplyCallback callback,
            void* userData) {
    if (closed_) {
      return false;
    }
    const std::uint64_t call = nextId_++;
    if (callback != nullptr) {
      replies_.emplace(call, PendingReply{callback, userData, false, {}});
    }
    try {
      loop_.post([weak = weak_from_this(), call, channel = std::move(channel),
                  message = std::move(message)] {
        if (auto core = weak.lock()) {
          core->deliverMessage(call, channel, message);
        }
      });
    } catch (...) {
      replies_.erase(call);
      return false;
    }
    return true;
  }

  std::uint64_t setHandler(const std::string& channel, TessivarChannelHandler handler,
                           void* userData, TessivarReleaseCallback release) {
    if (closed_) {
      return 0;
    }
    auto entry = std::make_shared<HandlerEntry>();
    entry->handler = handler;
    entry->userData = userData;
    entry->registration = nextId_++;
    std::shared_ptr<HandlerEntry> previous = std::exchange(handlers_[channel], entry);
    entry->release = release;  // from here on the messenger owns the user data
    return entry->registration;
  }  // `previous` is released here, unless it is running

  void clearHandler(const std::string& channel, std::uint64_t registration) {
    auto found = handlers_.find(channel);
    if (found == handlers_.end() ||
        (registration != 0 && found->second->registration != registration)) {
      return;
    }
    std::shared_ptr<HandlerEntry> removed = std::move(found->second);
    handlers_.erase(found);
  }

  std::uint64_t newId() { return nextId_++; }

  // Queues the answer to `call`; only the first answer counts.
  void answer(std::uint64_t call, Outcome outcome) {
    if (closed_) {
      return;
    }
    auto found = replies_.find(call);
    if (found == replies_.end() || found->second.answered) {
      return;
    }
    found->second.answered = true;
    found->second.outcome = std::move(outcome);
    loop_.post([weak = weak_from_this(), call] {
      if (auto core = weak.lock()) {
        core->deliverReply(call);
      }
    });
  }

  void close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    // Release callbacks and reply callbacks may call back in; they find the
    // messenger closed and the tables already taken out.
    auto handlers = std::move(handlers_);
    handlers_.clear();
    handlers.clear();
    auto replies = std::move(replies_);
    replies_.clear();
    for (auto& [call, pending] : replies) {
      if (!pending.answered) {
        pending.outcome = Outcome::error("messenger-closed", "The messenger closed before a reply");
      }
      invoke(pending);
    }
  }

 private:
  void deliverMessage(std::uint64_t call, const std::string& channel,
                      const std::string& message) noexcept {
    try {
      if (closed_) {
        return;
      }
      auto found = handlers_.find(channel);
      if (found == handlers_.end()) {
        answer(call,
               Outcome::error("channel-not-found", "No handler on channel \"" + channel + "\""));
        return;
      }
      // Holding the entry keeps its user data alive while the handler runs,
      // even when the handler clears or replaces itself.
      std::shared_ptr<HandlerEntry> entry = found->second;
      auto* responder = new TessivarResponder{shared_from_this(), call};
      entry->handler(entry->userData, message.data(), message.size(), responder);
    } catch (...) {
      // Out of memory: the sender gets "messenger-closed" when the messenger closes.
    }
  }

  void deliverReply(std::uint64_t call) noexcept {
    if (closed_) {
      return;
    }
    auto node = replies_.extract(call);
    if (!node.empty()) {
      invoke(node.mapped());
    }
  }

  static void invoke(const PendingReply& pending) noexcept {
    const Outcome& outcome = pending.outcome;
    TessivarMessengerReply raw{};
    raw.is_error = outcome.isError ? 1 : 0;
    if (outcome.isError) {
      raw.error_code = outcome.code.c_str();
      raw.error_message = outcome.message.c_str();
      if (outcome.details) {
        raw.error_details = outcome.details->data();
        raw.error_details_length = outcome.details->size();
      }
    } else {
      raw.result = outcome.result.data();
      raw.result_length = outcome.result.size();
    }
    pending.callback(pending.userData, &raw);
  }

  runtime::EventLoop& loop_;
  bool closed_ = false;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::string, std::shared_ptr<HandlerEntry>> handlers_;
  std::map<std::uint64_t, PendingReply> replies_;  // by call, so closing answers in send order
};

}  // namespace tessivar::engine::messenger_impl

using tessivar::engine::messenger_impl::Outcome;

namespace tessivar::engine {

Messenger::Messenger(runtime::EventLoop& loop)
    : handle_(std::make_unique<TessivarMessenger>(
          TessivarMessenger{std::make_shared<messenger_impl::Core>(loop)})) {}

namespace {

// Other modules may still hold the handle after the messenger closed (their
// wrappers go in their own shutdown, later), so a closed messenger's handle
// stays valid for the rest of the process: every call on it is refused or
// does nothing. What is kept is small: the handle and an empty, closed core.
void retire(TessivarMessenger* handle) {
  static std::mutex mutex;
  static auto* retired = new std::vector<TessivarMessenger*>();
  std::lock_guard lock(mutex);
  retired->push_back(handle);
}

}  // namespace

Messenger::~Messenger() {
  TessivarMessenger* handle = handle_.release();
  try {
    handle->core->close();
  } catch (...) {
    // Out of memory while closing: the replies left are not delivered.
  }
  try {
    retire(handle);
  } catch (...) {
    // Not listed, but still never freed: the handle stays valid all the same.
  }
}

}  // namespace tessivar::engine

namespace {

// Consumes the responder with the answer that `make` builds. Out of memory,
// the answer is lost and the sender gets "messenger-closed" at closing.
template <typename MakeOutcome>
void consume(TessivarResponder* responder, MakeOutcome make) {
  std::unique_ptr<TessivarResponder> owned(responder);
  try {
    owned->core->answer(owned->call, make());
  } catch (...) {
  }
}

}  // namespace

extern "C" {

int tessivar_messenger_send(TessivarMessenger* messenger, const char* channel, const char* message,
                            size_t message_length, TessivarReplyCallback reply,
                            void* reply_user_data) {
  if (messenger == nullptr || channel == nullptr || (message == nullptr && message_length != 0)) {
    return 0;
  }
  try {
    std::string text = message != nullptr ? std::string(message, message_length) : std::string();
    return messenger->core->send(channel, std::move(text), reply, reply_user_data) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

uint64_t tessivar_messenger_set_handler(TessivarMessenger* messenger, const char* channel,
                                        TessivarChannelHandler handler, void* user_data,
                                        TessivarReleaseCallback release) {
  if (messenger == nullptr || channel == nullptr || handler == nullptr) {
    return 0;
  }
  try {
    return messenger->core->setHandler(channel, handler, user_data, release);
  } catch (...) {
    return 0;
  }
}

void tessivar_messenger_clear_handler(TessivarMessenger* messenger, const char* channel,
                                      uint64_t registration) {
  if (messenger == nullptr || channel == nullptr) {
    return;
  }
  try {
    messenger->core->clearHandler(channel, registration);
  } catch (...) {
    // Only the channel's name was being copied; nothing was changed.
  }
}

uint64_t tessivar_messenger_new_id(TessivarMessenger* messenger) {
  return messenger != nullptr ? messenger->core->newId() : 0;
}

void tessivar_responder_send_result(TessivarResponder* responder, const char* result,
                                    size_t result_length) {
  if (responder == nullptr) {
    return;
  }
  consume(responder, [&] {
    Outcome outcome;
    outcome.result = result != nullptr ? std::string(result, result_length) : std::string("null");
    return outcome;
  });
}

void tessivar_responder_send_error(TessivarResponder* responder, const char* code,
                                   const char* message, const char* details,
                                   size_t details_length) {
  if (responder == nullptr) {
    return;
  }
  consume(responder, [&] {
    Outcome outcome =
        Outcome::error(code != nullptr ? code : "", message != nullptr ? message : "");
    if (details != nullptr) {
      outcome.details.emplace(details, details_length);
    }
    return outcome;
  });
}

void tessivar_responder_release(TessivarResponder* responder) {
  if (responder == nullptr) {
    return;
  }
  consume(responder, [] {
    return Outcome::error("no-reply", "The handler released the message without answering");
  });
}

}  // extern "C"
