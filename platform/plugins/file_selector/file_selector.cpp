#include "platform/plugins/file_selector/file_selector.h"

#include <exception>
#include <utility>

namespace tessivar::plugins {
namespace {

std::unique_ptr<FileSelectorPlatform>& installed() {
  static std::unique_ptr<FileSelectorPlatform> implementation;
  return implementation;
}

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
  const bool sent =
      messenger_.send(file_selector::kChannel, file_selector::encodeSaveRequest(request),
                      [onResult = std::move(onResult), onError](engine::Reply reply) {
                        if (reply.error) {
                          fail(onError, reply.error->code, reply.error->message);
                          return;
                        }
                        std::optional<std::string> path;
                        try {
                          path = file_selector::decodeSaveResult(reply.result);
                        } catch (const std::exception& e) {
                          fail(onError, engine::error_code::kInvalidReply, e.what());
                          return;
                        }
                        if (onResult) {
                          onResult(std::move(path));
                        }
                      });
  if (!sent) {
    fail(onError, engine::error_code::kMessengerClosed, "The request could not be sent");
  }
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
