/*
 * Builds one Module that owns its own loop and messenger and registers four channels on it, then
 * hands the messenger handle out through the C functions. Members initialise in declaration order,
 * so the channels register only after the messenger exists, and they are destroyed before it. The
 * echo channel answers at once. The relay channel keeps its responder until another channel
 * replies. The ticks channel pushes events through a sink and may keep one stream open, counting
 * the cancels that the cancels channel reports.
 */
#include "platform/engine/tests/messenger_test_module_win32.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/engine/messenger.h"
#include "platform/engine/messenger_client.h"
#include "platform/engine/messenger_events.h"
#include "platform/runtime/event_loop.h"

namespace tessivar::engine {
namespace {

class Module {
 public:
  Module()
      : echo_(handle(), "module/echo",
              [](const Json& message, Responder& responder) {
                // A missing code or message becomes an empty string, and details are passed only
                // when present: {"fail":{"code":"x"}} answers error("x", "", none).
                if (message.is_object() && message.contains("fail")) {
                  const Json& fail = message["fail"];
                  responder.error(fail.value("code", ""), fail.value("message", ""),
                                  fail.contains("details") ? std::optional<Json>(fail["details"])
                                                           : std::nullopt);
                  return;
                }
                responder.result(message);
              }),
        relay_(handle(), "module/relay",
               [this](const Json& message, Responder& responder) {
                 // The responder moves into shared ownership so it outlives this handler call and
                 // is answered only when the relayed reply comes back.
                 auto owed = std::make_shared<Responder>(std::move(responder));
                 MessengerClient(handle()).send(message.value("to", ""),
                                                message.value("message", Json()),
                                                [owed](Reply reply) {
                                                  if (reply.ok()) {
                                                    owed->result(reply.result);
                                                  } else {
                                                    owed->error(*reply.error);
                                                  }
                                                });
               }),
        cancelCount_(handle(), "module/cancels",
                     [this](const Json&, Responder& responder) { responder.result(cancels_); }),
        ticks_(handle(), "module/ticks",
               [this](const Json& arguments, EventSink sink) -> std::optional<MessengerError> {
                 // A missing count is 0, and zero or negative counts push no events; a count of 3
                 // pushes ticks 1, 2 and 3.
                 const int count = arguments.value("count", 0);
                 for (int i = 1; i <= count; ++i) {
                   sink.event({{"tick", i}});
                 }
                 const std::string end = arguments.value("end", "done");
                 if (end == "done") {
                   sink.done();
                 } else if (end == "error") {
                   sink.error({"ticks-failed", "No more ticks", Json{{"after", count}}});
                 } else {
                   // Any end other than done or error leaves the stream open, and a later open
                   // stream replaces the sink held in open_.
                   sink.onCancel([this] { ++cancels_; });
                   open_ = sink;
                 }
                 return std::nullopt;
               }) {}

  TessivarMessenger* handle() const { return messenger_.handle(); }

 private:
  std::unique_ptr<runtime::EventLoop> loop_ = runtime::makeEventLoop();
  Messenger messenger_{*loop_};
  int cancels_ = 0;
  std::optional<EventSink> open_;
  ChannelHandler echo_;
  ChannelHandler relay_;
  ChannelHandler cancelCount_;
  EventChannel ticks_;
};

std::unique_ptr<Module> module;

}  // namespace
}  // namespace tessivar::engine

extern "C" {

TessivarMessenger* messenger_test_module_open(void) {
  try {
    // An exception from construction stays inside the module and comes back as a null handle. A
    // second open replaces the earlier module.
    tessivar::engine::module = std::make_unique<tessivar::engine::Module>();
    return tessivar::engine::module->handle();
  } catch (...) {
    return nullptr;
  }
}

void messenger_test_module_close(void) {
  tessivar::engine::module.reset();
}

}  // extern "C"
