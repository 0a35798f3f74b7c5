// The channel handler of a plugin DLL: the host registers the plugin and keeps
// nothing, so the messenger itself owns the handler (and whatever it
// captures) and frees it when it closes with its engine.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/engine/messenger_client.h"

namespace tessivar::plugins {

// False when the messenger refused the registration (then `handler` is gone).
inline bool handleForMessengerLifetime(TessivarMessenger* messenger, const std::string& channel,
                                       engine::MessageHandler handler) noexcept {
  try {
    auto owned = std::make_unique<engine::MessageHandler>(std::move(handler));
    if (tessivar_messenger_set_handler(messenger, channel.c_str(),
                                       &engine::messenger_detail::handleMessage, owned.get(),
                                       &engine::messenger_detail::releaseHandler) == 0) {
      return false;
    }
    owned.release();  // released by the messenger
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tessivar::plugins
