// The cloud apps of this process, which outlive any one run of the app's
// code (a restarted app side takes them over), and what the other plugins
// tell the app side about an app when it is initialised.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/plugins/firebase_core/cloud_options.h"

namespace tessivar::plugins {

struct NativeApp {
  std::string name;
  CloudOptions options;
};

class AppRegistry {
 public:
  // What one plugin tells the app side about an app, e.g. its current user.
  using ConstantsProvider = std::function<nlohmann::json(const NativeApp&)>;

  // The app of that name, created when there is none yet. An existing app is
  // kept as it is when it reaches the same services; nullptr when it reaches
  // others (the duplicate-app error).
  const NativeApp* initializeApp(const std::string& name, const CloudOptions& options);
  const NativeApp* find(const std::string& name) const;
  const std::map<std::string, NativeApp>& apps() const { return apps_; }

  // One provider per plugin name; a later one replaces the earlier.
  void setConstantsProvider(const std::string& plugin, ConstantsProvider provider);
  // {"name", "options", "pluginConstants"} as the core channel sends an app.
  nlohmann::json describe(const NativeApp& app) const;

 private:
  std::map<std::string, NativeApp> apps_;
  std::map<std::string, ConstantsProvider> constantsProviders_;
};

}  // namespace tessivar::plugins
