/*
 * Answers the file selector channel inside file_selector.dll. The registration entry binds a
 * handler for the messenger's lifetime. Each message is decoded, the save dialog is shown modal to
 * the registrar's top-level window, and the path or an error is sent back. Each failure the code
 * catches becomes a channel error code.
 */
#include "platform/plugins/file_selector/win32/file_selector_plugin.h"

#include <optional>
#include <string>

#include "platform/plugins/dll_win32/lifelong_handler.h"
#include "platform/plugins/dll_win32/registrar_window.h"
#include "platform/plugins/dll_win32/win32_call_error.h"
#include "platform/plugins/file_selector/file_selector_channel.h"
#include "platform/plugins/file_selector/win32/save_dialog.h"
#include "platform/ui/win32/wide_text.h"

namespace tessivar::plugins::file_selector {
namespace {

using engine::Json;

void handle(TsvPluginRegistrar* registrar, const Json& message, engine::Responder& responder) {
  // Declared outside the try so the decoded request is still available in the second block; here,
  // only json::exception from reading the method or decoding becomes invalid-argument.
  SaveRequest request;
  try {
    const auto method = message.at("method").get<std::string>();
    if (method != kGetSavePath) {
      responder.error(error::kUnknownMethod, "No method \"" + method + "\" on this channel");
      return;
    }
    request = decodeSaveRequest(message.at("arguments"));
  } catch (const Json::exception& e) {
    responder.error(error::kInvalidArgument, e.what());
    return;
  }
  try {
    // The dialog runs its own modal loop; the answer follows when it closes.
    const std::optional<std::wstring> path = showSaveDialog(topLevelWindowOf(registrar), request);
    // The wide path is converted to UTF-8, as the channel expects, and a cancel becomes null.
    responder.result(encodeSaveResult(path ? std::optional(ui::toUtf8(*path)) : std::nullopt));
  } catch (const Win32CallError& e) {
    responder.error(error::kDialogFailed, e.what());
  }
}

}  // namespace
}  // namespace tessivar::plugins::file_selector

extern "C" void TessivarFileSelectorRegisterWithRegistrar(TsvPluginRegistrar* registrar) {
  try {
    TessivarMessenger* messenger = TsvPluginRegistrarGetMessenger(registrar);
    if (messenger == nullptr) {
      return;
    }
    tessivar::plugins::handleForMessengerLifetime(
        messenger, tessivar::plugins::file_selector::kChannel,
        [registrar](const tessivar::engine::Json& message, tessivar::engine::Responder& responder) {
          tessivar::plugins::file_selector::handle(registrar, message, responder);
        });
  } catch (...) {
    // Nothing may leave the DLL; the app's requests then find no handler.
  }
}
