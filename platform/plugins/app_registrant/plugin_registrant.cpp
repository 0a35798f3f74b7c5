/*
 * Runs each plugin installation in list order, catching whatever it throws. A throwing
 * installation gets a warning line naming it on the given stream, and the installations after it
 * still run. appPluginInstallations builds the fixed list, copying the messenger into the file
 * selector's lambda, and registerAppPlugins runs that list against std::cout.
 */
#include "platform/plugins/app_registrant/plugin_registrant.h"

#include <exception>
#include <iostream>

#include "platform/plugins/app_folders/app_folders.h"
#include "platform/plugins/file_selector/file_selector.h"

namespace tessivar::plugins {
namespace {

void warn(std::ostream& console, const std::string& implementation, const std::string& error) {
  console << implementation << " threw an error: " << error
          << ". The application may not work as expected until this plugin is removed from the "
             "project's list of packages."
          << std::endl;
}

}  // namespace

void installPlugins(const std::vector<PluginInstallation>& installations, std::ostream& console) {
  for (const auto& each : installations) {
    try {
      each.install();
    } catch (const std::exception& e) {
      warn(console, each.implementation, e.what());
    } catch (...) {
      warn(console, each.implementation, "unknown error");
    }
  }
}

std::vector<PluginInstallation> appPluginInstallations(engine::MessengerClient messenger) {
  return {
      {"FileSelectorWindows", [messenger] { FileSelectorWindows::registerWith(messenger); }},
      {"AppFoldersWindows", [] { AppFoldersWindows::registerWith(); }},
  };
}

void registerAppPlugins(engine::MessengerClient messenger) {
  try {
    installPlugins(appPluginInstallations(messenger), std::cout);
  } catch (...) {
    // Out of memory while listing them: the app starts without them.
  }
}

}  // namespace tessivar::plugins
