// An error that a plugin reports: the plugin's short name, a lower-case code
// and a sentence for people. Its text form is "[plugin/code] message", which
// the app shows as it is.
#pragma once

#include <string>

namespace tessivar::plugins {

struct PluginError {
  std::string plugin;
  std::string code;
  std::string message;

  std::string text() const { return "[" + plugin + "/" + code + "] " + message; }
  bool operator==(const PluginError&) const = default;
};

}  // namespace tessivar::plugins
