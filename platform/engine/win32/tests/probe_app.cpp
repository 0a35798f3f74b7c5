// An application library for the engine's tests. It shows in a STATIC control
// (id 1 in the view) what the engine told it, so a test reads it back with
// GetWindowTextW: which entry ran, the arguments, and how often each hook was
// called. It claims the top-level message kClaimedMessage with the result 42.
// It answers every message on channel "probe/echo" with the message itself.
// Argument "--decline" makes its entry refuse to start.
#include <windows.h>

#include <string>

#include "platform/engine/app_entry_api.h"

namespace {

constexpr UINT kClaimedMessage = WM_APP + 7;
constexpr int kStatusId = 1;

struct Probe {
  const TsvEngineServices* services = nullptr;
  std::string entry;
  HWND status = nullptr;
  int redraws = 0;
  int fonts = 0;
  int streams = 0;
  int viewCommands = 0;

  void show() const {
    std::string text = "entry=" + entry + " args=";
    for (int i = 0; i < services->argument_count; ++i) {
      text += (i == 0 ? "" : "|") + std::string(services->arguments[i]);
    }
    text += " redraws=" + std::to_string(redraws) + " fonts=" + std::to_string(fonts) +
            " streams=" + std::to_string(streams) + " commands=" + std::to_string(viewCommands);
    // The arguments are UTF-8; the control shows them as UTF-16.
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                        static_cast<int>(text.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    SetWindowTextW(status, wide.c_str());
  }
};

Probe* probeOf(void* app) {
  return static_cast<Probe*>(app);
}

int topLevelMessage(void*, HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
  if (message != kClaimedMessage) {
    return 0;
  }
  *result = 42;
  return 1;
}

int viewMessage(void* app, HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
  if (message != WM_COMMAND) {
    return 0;
  }
  ++probeOf(app)->viewCommands;
  probeOf(app)->show();
  *result = 0;
  return 1;
}

void redraw(void* app) {
  auto* probe = probeOf(app);
  ++probe->redraws;
  probe->show();
  probe->services->frame_drawn(probe->services->engine);
}

void fontsChanged(void* app) {
  ++probeOf(app)->fonts;
  probeOf(app)->show();
}

void streamsChanged(void* app) {
  ++probeOf(app)->streams;
  probeOf(app)->show();
}

void shutdown(void* app) {
  delete probeOf(app);
}

void echo(void*, const char* message, size_t length, TessivarResponder* responder) {
  tessivar_responder_send_result(responder, message, length);
}

int start(const TsvEngineServices* services, TsvAppHooks* hooks, const char* entry) {
  for (int i = 0; i < services->argument_count; ++i) {
    if (std::string(services->arguments[i]) == "--decline") {
      return 1;
    }
  }
  auto* probe = new Probe{services, entry};
  probe->status =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 600, 20, services->view,
                      reinterpret_cast<HMENU>(kStatusId), nullptr, nullptr);
  probe->show();
  tessivar_messenger_set_handler(services->messenger, "probe/echo", echo, nullptr, nullptr);
  hooks->app = probe;
  hooks->view_message = viewMessage;
  hooks->top_level_message = topLevelMessage;
  hooks->redraw = redraw;
  hooks->fonts_changed = fontsChanged;
  hooks->streams_changed = streamsChanged;
  hooks->shutdown = shutdown;
  return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int tessivar_app_main(const TsvEngineServices* services,
                                                       TsvAppHooks* hooks) {
  return start(services, hooks, "default");
}

extern "C" __declspec(dllexport) int probe_other_entry(const TsvEngineServices* services,
                                                       TsvAppHooks* hooks) {
  return start(services, hooks, "other");
}
