// The engine's messenger: owns the channels and the replies still owed, and
// dispatches both on the event loop. Other modules reach it only through
// handle() and the C interface in messenger_api.h.
#pragma once

#include <memory>

#include "platform/engine/messenger_api.h"
#include "platform/runtime/event_loop.h"

namespace tessivar::engine {

class Messenger {
 public:
  // The loop must outlive the messenger.
  explicit Messenger(runtime::EventLoop& loop);

  // Closes: releases every handler and delivers every reply still owed at
  // once (as "messenger-closed" unless its answer was already given). The
  // handle stays valid afterwards, for wrappers that other modules destroy
  // later: sends on it are refused and the other calls do nothing.
  ~Messenger();

  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  TessivarMessenger* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<TessivarMessenger> handle_;
};

}  // namespace tessivar::engine
