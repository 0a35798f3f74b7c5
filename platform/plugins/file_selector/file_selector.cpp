/*
 * Holds the one installed file-dialog implementation in a function-local static and routes the
 * free getSaveLocation to it. FileSelectorWindows::registerWith installs an instance that sends
 * the encoded request over the messenger and decodes the reply. With nothing installed, the call
 * fails at once through onError.
 */
#include "platform/plugins/file_selector/file_selector.h"

#include <utility>

namespace tessivar::plugins {
namespace {

// Being a function-local static, the slot exists on first use from any translation unit;
// setInstance replaces the previous implementation and destroys it.
std::unique_ptr<FileSelectorPlatform>& installed() {
  static std::unique_ptr<FileSelectorPlatform> implementation;
  return implementation;
}

// An empty onError drops the error silently.
void fail(const ErrorHandler& onError, std::string code, std::string message) {
  if (onError) {
    onError(PluginError{FileSelectorPlatform::kPluginName, std::move(code), std::move(message)});
  }
}

}  // namespace

FileSelectorPlatform* FileSelectorPlatform::instance() {
  return installed().get();
}

void FileSelectorPlatform::setInstance(std::unique_ptr<FileSelectorPlatform> implementation) {
  installed() = std::move(implementation);
}

void FileSelectorWindows::registerWith(engine::MessengerClient messenger) {
  setInstance(std::make_unique<FileSelectorWindows>(messenger));
}

void FileSelectorWindows::getSaveLocation(const SaveRequest& request, SaveLocationHandler onResult,
                                          ErrorHandler onError) {
  callMethod<std::optional<std::string>>(
      messenger_, file_selector::kChannel, kPluginName, file_selector::encodeSaveRequest(request),
      &file_selector::decodeSaveResult, std::move(onResult), std::move(onError));
}

void getSaveLocation(const SaveRequest& request, SaveLocationHandler onResult,
                     ErrorHandler onError) {
  FileSelectorPlatform* implementation = FileSelectorPlatform::instance();
  if (implementation == nullptr) {
    fail(onError, "no-implementation", "No file dialog is installed");
    return;
  }
  implementation->getSaveLocation(request, std::move(onResult), std::move(onError));
}

}  // namespace tessivar::plugins
