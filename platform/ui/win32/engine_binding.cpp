/*
 * Connects the engine's C hook table to one EngineBinding. start builds the binding, runs the
 * application's start function on it, and only then stores the object as the hooks' app pointer
 * beside the static hook functions. Each hook casts that pointer back and forwards to the renderer
 * or the View inside guarded, so an exception stops in the hook instead of reaching the C caller.
 * The shutdown hook deletes the binding, so the app pointer is dead after it.
 */
#include "platform/ui/win32/engine_binding.h"

#include <iostream>
#include <memory>

#include "platform/ui/win32/dpi_scale.h"

namespace tessivar::ui {
namespace {

EngineBinding* bindingOf(void* app) {
  return static_cast<EngineBinding*>(app);
}

Size logicalClientSize(HWND window, int dpi) {
  RECT client{};
  GetClientRect(window, &client);
  return {toLogical(client.right - client.left, dpi), toLogical(client.bottom - client.top, dpi)};
}

// Hooks are C callbacks: nothing thrown may leave them.
template <typename Call>
void guarded(Call call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

// Members are made in declaration order: renderer_ receives a reference to view_ before view_
// exists, and view_ takes its first logical size from the view window's client rectangle at the
// engine's DPI.
EngineBinding::EngineBinding(const TsvEngineServices& services)
    : services_(services),
      arguments_(services.arguments, services.arguments + services.argument_count),
      renderer_(services.view, view_, [this] { services_.frame_drawn(services_.engine); }),
      view_(loop_, renderer_,
            logicalClientSize(services.view, static_cast<int>(services.view_dpi(services.engine))),
            static_cast<int>(services.view_dpi(services.engine))) {}

int EngineBinding::start(const TsvEngineServices* services, TsvAppHooks* hooks,
                         Start start) noexcept {
  try {
    // If the constructor or start throws, unique_ptr deletes the binding and hooks stays unfilled,
    // so the entry returns 1 and the engine has no hook to call.
    std::unique_ptr<EngineBinding> binding(new EngineBinding(*services));
    start(*binding);
    hooks->app = binding.release();
    hooks->view_message = &EngineBinding::viewMessage;
    hooks->top_level_message = &EngineBinding::topLevelMessage;
    hooks->redraw = &EngineBinding::redraw;
    hooks->fonts_changed = &EngineBinding::fontsChanged;
    hooks->streams_changed = &EngineBinding::streamsChanged;
    hooks->shutdown = &EngineBinding::shutdown;
    return 0;
  } catch (...) {
    return 1;
  }
}

int EngineBinding::viewMessage(void* app, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                               LRESULT* result) {
  // 1 only when the renderer gave an answer; no answer or an exception leaves 0 and *result
  // untouched.
  int handled = 0;
  guarded([&] {
    if (auto answer =
            bindingOf(app)->renderer_.handleViewMessage(window, message, wparam, lparam)) {
      *result = *answer;
      handled = 1;
    }
  });
  return handled;
}

int EngineBinding::topLevelMessage(void* app, HWND, UINT message, WPARAM wparam, LPARAM, LRESULT*) {
  // The host resizes its window itself; the toolkit only needs the new DPI.
  if (message == WM_DPICHANGED) {
    // LOWORD(wparam) is the new DPI; the hook still returns 0, so the message is never claimed
    // here.
    guarded([&] { bindingOf(app)->view_.setDpi(LOWORD(wparam)); });
  }
  return 0;
}

void EngineBinding::redraw(void* app) {
  guarded([&] {
    bindingOf(app)->renderer_.redraw();
    // A frame is scheduled after the renderer redraws, and again after fonts reload, so the View
    // lays out anew with what changed.
    bindingOf(app)->view_.scheduleFrame();
  });
}

void EngineBinding::fontsChanged(void* app) {
  guarded([&] {
    bindingOf(app)->renderer_.reloadFonts();
    bindingOf(app)->view_.scheduleFrame();
  });
}

void EngineBinding::streamsChanged(void*) {
  // This module's C++ streams: clear what failed while no console was there.
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
  guarded([] { std::ios_base::sync_with_stdio(true); });
}

void EngineBinding::shutdown(void* app) {
  // After this the app pointer dangles; the engine must call no other hook with it.
  guarded([&] { delete bindingOf(app); });
}

}  // namespace tessivar::ui
