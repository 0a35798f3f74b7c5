// What the app side and the native side of the app initialisation say to each
// other on their channel. Messages are JSON objects with a "method".
//
//   initializeCore {}                        -> {"apps": [App, ...]}
//   initializeApp  {"appName", "options"}    -> App, or the error "duplicate-app"
//
//   App = {"name", "options": Options, "pluginConstants": {plugin: {...}}}
//   Options = the eight options of CloudOptions under their own names.
//
// "pluginConstants" carries what other plugins tell the app side at once,
// without a call of their own (the authentication's current user).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/plugins/firebase_core/cloud_options.h"

namespace tessivar::plugins::core_channel {

inline constexpr const char* kChannel = "tessivar/firebase_core";
inline constexpr const char* kInitializeCore = "initializeCore";
inline constexpr const char* kInitializeApp = "initializeApp";

inline constexpr const char* kDuplicateApp = "duplicate-app";
inline constexpr const char* kNoApp = "no-app";

nlohmann::json encodeOptions(const CloudOptions& options);
// Throws nlohmann::json::exception when an option is missing or not a text.
CloudOptions decodeOptions(const nlohmann::json& options);

}  // namespace tessivar::plugins::core_channel
