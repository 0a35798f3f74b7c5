// What the app sides of the cloud plugins share about one app. Not for the
// application: it reaches the app through CloudApp only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/firebase_core/cloud_app.h"

namespace tessivar::plugins {

struct CloudApp::State {
  engine::MessengerClient messenger;
  std::string name;
  CloudOptions options;
  // Per plugin, what its native side told at initialisation; a plugin's app
  // side keeps its own entry up to date afterwards (the current user).
  nlohmann::json pluginConstants;
};

}  // namespace tessivar::plugins
