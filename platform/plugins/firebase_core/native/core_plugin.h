// The native side of the app initialisation: answers the core channel from
// the process's app registry.
#pragma once

#include "platform/engine/messenger_client.h"
#include "platform/plugins/firebase_core/native/app_registry.h"

namespace tessivar::plugins {

class CorePlugin {
 public:
  // Handles the channel until destroyed; `apps` must outlive it.
  CorePlugin(TessivarMessenger* messenger, AppRegistry& apps);

 private:
  void handle(const nlohmann::json& message, engine::Responder& responder);

  AppRegistry& apps_;
  engine::ChannelHandler channel_;
};

}  // namespace tessivar::plugins
