// The native side of the authentication: answers the authentication channel
// with the apps' authentications of the process's cloud context.
#pragma once

#include "platform/engine/messenger_client.h"
#include "platform/plugins/native/cloud_context.h"

namespace tessivar::plugins {

class AuthPlugin {
 public:
  // Handles the channel until destroyed; `cloud` must outlive it.
  AuthPlugin(TessivarMessenger* messenger, CloudContext& cloud);

 private:
  void handle(const nlohmann::json& message, engine::Responder& responder);

  CloudContext& cloud_;
  engine::ChannelHandler channel_;
};

}  // namespace tessivar::plugins
