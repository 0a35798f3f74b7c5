/*
 * Keeps the process's apps by name and, for each plugin, a provider of that plugin's constants for
 * an app. initializeApp uses try_emplace, so an existing app stays unchanged. describe asks every
 * provider, in plugin-name order, for its entry under pluginConstants.
 */
#include "platform/plugins/firebase_core/native/app_registry.h"

#include "platform/plugins/firebase_core/core_channel.h"

namespace tessivar::plugins {

const NativeApp* AppRegistry::initializeApp(const std::string& name, const CloudOptions& options) {
  auto [app, created] = apps_.try_emplace(name, NativeApp{name, options});
  // A second initialisation with the same services returns the existing app with its original
  // options, even when the descriptive options differ.
  if (!created && !sameServices(app->second.options, options)) {
    return nullptr;
  }
  return &app->second;
}

const NativeApp* AppRegistry::find(const std::string& name) const {
  auto found = apps_.find(name);
  return found == apps_.end() ? nullptr : &found->second;
}

void AppRegistry::setConstantsProvider(const std::string& plugin, ConstantsProvider provider) {
  constantsProviders_[plugin] = std::move(provider);
}

nlohmann::json AppRegistry::describe(const NativeApp& app) const {
  nlohmann::json constants = nlohmann::json::object();
  for (const auto& [plugin, provider] : constantsProviders_) {
    // Each provider is called anew on every describe, so the constants reflect the current state,
    // such as the user signed in now.
    constants[plugin] = provider(app);
  }
  return {{"name", app.name},
          {"options", core_channel::encodeOptions(app.options)},
          {"pluginConstants", std::move(constants)}};
}

}  // namespace tessivar::plugins
