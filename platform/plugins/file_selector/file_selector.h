// The app side of the file dialog. The app calls getSaveLocation; it reaches
// whichever implementation was installed (the plugin registrant installs
// FileSelectorWindows, which asks the native side over the messenger).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/file_selector/file_selector_channel.h"
#include "platform/plugins/method_call.h"

namespace tessivar::plugins {

using file_selector::SaveRequest;
using file_selector::TypeGroup;

// The chosen path, or none when the user cancelled.
using SaveLocationHandler = std::function<void(std::optional<std::string> path)>;

class FileSelectorPlatform {
 public:
  // Errors name this plugin.
  static constexpr char kPluginName[] = "file_selector";

  virtual ~FileSelectorPlatform() = default;
  virtual void getSaveLocation(const SaveRequest& request, SaveLocationHandler onResult,
                               ErrorHandler onError) = 0;

  // The installed implementation, or null before one is installed.
  static FileSelectorPlatform* instance();
  static void setInstance(std::unique_ptr<FileSelectorPlatform> implementation);
};

// The Windows implementation: the save dialog of file_selector.dll.
class FileSelectorWindows final : public FileSelectorPlatform {
 public:
  explicit FileSelectorWindows(engine::MessengerClient messenger) : messenger_(messenger) {}

  // Installs an instance on `messenger`.
  static void registerWith(engine::MessengerClient messenger);

  void getSaveLocation(const SaveRequest& request, SaveLocationHandler onResult,
                       ErrorHandler onError) override;

 private:
  engine::MessengerClient messenger_;
};

// Opens the save dialog of the installed implementation; `onResult` runs when
// the user has chosen or cancelled, `onError` when it could not be shown.
void getSaveLocation(const SaveRequest& request, SaveLocationHandler onResult,
                     ErrorHandler onError = {});

}  // namespace tessivar::plugins
