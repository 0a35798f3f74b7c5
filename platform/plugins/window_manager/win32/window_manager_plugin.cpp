/*
 * Registers the window manager for one engine: it takes the registrar's messenger, builds a single
 * handler and has it answer the channel for the messenger's lifetime. The handler's window
 * function asks for the registrar's top-level window on every call, so it follows the window as it
 * appears. The handler is held by a shared_ptr captured in the channel lambda, which keeps it
 * alive as long as that lambda is kept.
 */
#include "platform/plugins/window_manager/win32/window_manager_plugin.h"

#include <memory>

#include "platform/plugins/dll_win32/lifelong_handler.h"
#include "platform/plugins/dll_win32/registrar_window.h"
#include "platform/plugins/window_manager/win32/window_manager_handler.h"
#include "platform/plugins/window_manager/window_manager_channel.h"

extern "C" void TessivarWindowManagerRegisterWithRegistrar(TsvPluginRegistrar* registrar) {
  using tessivar::plugins::window_manager::WindowManagerHandler;
  try {
    TessivarMessenger* messenger = TsvPluginRegistrarGetMessenger(registrar);
    // Without a messenger nothing is registered, and the channel's messages find no handler.
    if (messenger == nullptr) {
      return;
    }
    auto handler = std::make_shared<WindowManagerHandler>(
        [registrar] { return tessivar::plugins::topLevelWindowOf(registrar); });
    tessivar::plugins::handleForMessengerLifetime(
        messenger, tessivar::plugins::window_manager::kChannel,
        [handler](const tessivar::engine::Json& message, tessivar::engine::Responder& responder) {
          handler->handle(message, responder);
        });
  } catch (...) {
    // Nothing may leave the DLL; the app's requests then find no handler.
  }
}
