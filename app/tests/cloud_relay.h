// The app's plugin calls relayed to the real native sides of the cloud
// plugins, which sit on a messenger of their own and talk to the emulator.
// The relay records every call with its answer, and can hold one call before
// it reaches the native side or its answer before it reaches the app, so a
// test can act between two steps of the app (inject a fault, leave the
// screen). Snapshot streams are relayed too: the listen and cancel messages
// like calls, the native side's events on the stream's own channel.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/cloud_firestore/firestore_channel.h"
#include "platform/plugins/firebase_auth/auth_channel.h"
#include "platform/plugins/firebase_core/core_channel.h"

namespace tessivar::app::testing {

class CloudRelay {
 public:
  enum class Stage { call, answer };

  struct Call {
    std::string channel;
    engine::Json message;
    std::optional<engine::Reply> answer;  // none while it is on its way
  };

  CloudRelay(TessivarMessenger* app, TessivarMessenger* native)
      : shared_(std::make_shared<Shared>(app, native)) {
    for (const char* channel :
         {plugins::core_channel::kChannel, plugins::auth_channel::kChannel,
          plugins::firestore_channel::kChannel, plugins::firestore_channel::kSnapshotsChannel}) {
      handlers_.emplace_back(app, channel,
                             [shared = shared_, channel = std::string(channel)](
                                 const engine::Json& message, engine::Responder& responder) {
                               followStream(shared, message);
                               relay(shared, channel, message, responder);
                             });
    }
  }

  // The calls of `method` so far, in the order the app made them.
  std::vector<Call> callsOf(const std::string& method) const {
    std::vector<Call> found;
    for (const Call& call : shared_->calls) {
      if (call.message.value("method", "") == method) {
        found.push_back(call);
      }
    }
    return found;
  }

  // Holds the next call of `method` at `stage` until release().
  void holdNext(std::string method, Stage stage) { shared_->hold = {std::move(method), stage}; }
  bool holding() const { return static_cast<bool>(shared_->held); }
  void release() { std::exchange(shared_->held, {})(); }

 private:
  struct Shared {
    Shared(TessivarMessenger* appMessenger, TessivarMessenger* nativeMessenger)
        : app(appMessenger), native(nativeMessenger) {}
    engine::MessengerClient app;
    engine::MessengerClient native;
    std::vector<Call> calls;
    std::map<std::string, engine::ChannelHandler> streams;  // by stream channel
    std::optional<std::pair<std::string, Stage>> hold;
    std::function<void()> held;

    // Runs `step` now, or keeps it when the hold names this call and stage.
    void pass(std::size_t index, Stage stage, std::function<void()> step) {
      if (hold && hold->first == calls[index].message.value("method", "") &&
          hold->second == stage) {
        hold.reset();
        held = std::move(step);
        return;
      }
      step();
    }
  };

  static void passOn(engine::Responder& owed, const engine::Reply& reply) {
    if (reply.error) {
      owed.error(*reply.error);
    } else {
      owed.result(reply.result);
    }
  }

  // A listener names its stream's channel in "listen": what the native side
  // sends there goes on to the same channel of the app's messenger.
  static void followStream(const std::shared_ptr<Shared>& shared, const engine::Json& message) {
    const std::string method = message.value("method", "");
    const std::string stream = message.value("stream", "");
    if (method == "listen") {
      shared->streams.insert_or_assign(
          stream, engine::ChannelHandler(
                      shared->native.handle(), stream,
                      [shared, stream](const engine::Json& event, engine::Responder& responder) {
                        auto owed = std::make_shared<engine::Responder>(std::move(responder));
                        shared->app.send(stream, event,
                                         [owed](engine::Reply reply) { passOn(*owed, reply); });
                      }));
    } else if (method == "cancel") {
      shared->streams.erase(stream);
    }
  }

  static void relay(const std::shared_ptr<Shared>& shared, const std::string& channel,
                    const engine::Json& message, engine::Responder& responder) {
    const std::size_t index = shared->calls.size();
    shared->calls.push_back({channel, message, std::nullopt});
    auto owed = std::make_shared<engine::Responder>(std::move(responder));
    shared->pass(index, Stage::call, [shared, channel, message, index, owed] {
      shared->native.send(channel, message, [shared, index, owed](engine::Reply reply) {
        shared->calls[index].answer = reply;
        shared->pass(index, Stage::answer, [owed, reply] { passOn(*owed, reply); });
      });
    });
  }

  std::shared_ptr<Shared> shared_;
  std::vector<engine::ChannelHandler> handlers_;
};

}  // namespace tessivar::app::testing
