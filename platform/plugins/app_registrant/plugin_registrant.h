// The app side's plugin registration, run once as the application library
// starts: installs the implementations that the app's plugin calls reach.
// Each runs in its own guard; one that throws prints one warning line and
// the next runs all the same, so the registration itself never fails.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/messenger_client.h"

namespace tessivar::plugins {

struct PluginInstallation {
  std::string implementation;  // named in the warning
  std::function<void()> install;
};

void installPlugins(const std::vector<PluginInstallation>& installations, std::ostream& console);

// The file dialog (FileSelectorWindows over `messenger`), then the
// application folders (AppFoldersWindows).
std::vector<PluginInstallation> appPluginInstallations(engine::MessengerClient messenger);

// Installs appPluginInstallations, warnings to standard output.
void registerAppPlugins(engine::MessengerClient messenger);

}  // namespace tessivar::plugins
