/*
 * Answers the screen information channel with the primary monitor's size and scale, read from
 * Win32 on every call. handle checks the method, builds the answer through primaryDisplay, and
 * turns a failed Win32 call into the channel's failed error. The registration entry binds handle
 * to the channel for the messenger's life and catches every exception so none leaves the DLL.
 */
#include "platform/plugins/screen_retriever/win32/screen_retriever_plugin.h"

#include <string>

#include "platform/plugins/dll_win32/lifelong_handler.h"
#include "platform/plugins/dll_win32/win32_call_error.h"
#include "platform/plugins/dll_win32/window_dpi.h"
#include "platform/plugins/screen_retriever/screen_retriever_channel.h"

namespace tessivar::plugins::screen_retriever {
namespace {

using engine::Json;

Json primaryDisplay() {
  // The primary monitor has its upper-left corner at the origin, so the monitor holding point
  // (0,0) is the primary one; the default flag also falls back to it.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(primary, &info)) {
    throw Win32CallError("GetMonitorInfoW");
  }
  const RECT& area = info.rcMonitor;
  // The size comes from the full monitor rectangle, not the work area. For example, a rectangle
  // from (0,0) to (1920,1080) at 144 DPI gives 1920 by 1080 and a scale factor of 144 / 96 = 1.5.
  return {{"width", area.right - area.left},
          {"height", area.bottom - area.top},
          {"scaleFactor", static_cast<double>(TsvGetDpiForMonitor(primary)) / kDefaultDpi}};
}

void handle(const Json& message, engine::Responder& responder) {
  // A message that is not an object, or that has no method key, becomes an empty method, which the
  // next check answers as unknown.
  const std::string method = message.is_object() ? message.value("method", "") : "";
  if (method != kGetPrimaryDisplay) {
    responder.error(kUnknownMethod, "No method \"" + method + "\" on this channel");
    return;
  }
  try {
    responder.result(primaryDisplay());
  } catch (const Win32CallError& e) {
    responder.error(kFailed, e.what());
  }
}

}  // namespace
}  // namespace tessivar::plugins::screen_retriever

extern "C" void TessivarScreenRetrieverRegisterWithRegistrar(TsvPluginRegistrar* registrar) {
  try {
    TessivarMessenger* messenger = TsvPluginRegistrarGetMessenger(registrar);
    if (messenger != nullptr) {
      tessivar::plugins::handleForMessengerLifetime(messenger,
                                                    tessivar::plugins::screen_retriever::kChannel,
                                                    &tessivar::plugins::screen_retriever::handle);
    }
  } catch (...) {
    // Nothing may leave the DLL.
  }
}
