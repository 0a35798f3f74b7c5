// The C embedding API: thin calls into the engine's classes. Nothing thrown
// inside may leave the DLL, so each entry catches everything and answers as
// it would for a missing object.
#include "platform/engine/engine_api.h"

#include <new>

#include "platform/engine/win32/monitor_dpi.h"
#include "platform/engine/win32/view_controller.h"

using tessivar::engine::Engine;
using tessivar::engine::Project;
using tessivar::engine::ViewWindow;

namespace {

// The opaque C handles are the engine and view objects themselves, reinterpreted in both
// directions.
Engine* engineOf(TsvEngine* engine) {
  return reinterpret_cast<Engine*>(engine);
}
TsvEngine* handleOf(Engine* engine) {
  return reinterpret_cast<TsvEngine*>(engine);
}
ViewWindow* viewOf(TsvView* view) {
  return reinterpret_cast<ViewWindow*>(view);
}
TsvView* handleOf(ViewWindow* view) {
  return reinterpret_cast<TsvView*>(view);
}

// Swallows any exception, for entries that return nothing.
template <typename Call>
void guarded(Call call) noexcept {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

// The view is created even without a project. In that case, or when start fails, the controller is
// returned with no engine.
TsvViewController* TsvViewControllerCreate(int32_t width, int32_t height,
                                           const TsvEngineProject* project) {
  try {
    auto controller = std::make_unique<TsvViewController>();
    controller->view = ViewWindow::create(width, height);
    if (project != nullptr) {
      controller->engine = Engine::start(*controller->view, Project::fromC(*project));
    }
    // Ownership passes to the caller, who hands the controller back to TsvViewControllerDestroy.
    return controller.release();
  } catch (...) {
    return nullptr;
  }
}

void TsvViewControllerDestroy(TsvViewController* controller) {
  guarded([&] { delete controller; });
}

TsvEngine* TsvViewControllerGetEngine(TsvViewController* controller) {
  return controller == nullptr ? nullptr : handleOf(controller->engine.get());
}

TsvView* TsvViewControllerGetView(TsvViewController* controller) {
  // A view whose window was not created is reported as no view.
  if (controller == nullptr || !controller->view || controller->view->hwnd() == nullptr) {
    return nullptr;
  }
  return handleOf(controller->view.get());
}

HWND TsvViewGetHwnd(TsvView* view) {
  return view == nullptr ? nullptr : viewOf(view)->hwnd();
}

void TsvViewControllerForceRedraw(TsvViewController* controller) {
  guarded([&] {
    if (controller != nullptr && controller->engine) {
      controller->engine->redraw();
    }
  });
}

// Returns 1 only when the application's hook handled the message, and writes the result only when
// a result pointer is given.
int TsvViewControllerHandleTopLevelMessage(TsvViewController* controller, HWND window, UINT message,
                                           WPARAM wparam, LPARAM lparam, LRESULT* result) {
  try {
    if (controller == nullptr || !controller->engine) {
      return 0;
    }
    auto handled = controller->engine->onTopLevelMessage(window, message, wparam, lparam);
    if (!handled) {
      return 0;
    }
    if (result != nullptr) {
      *result = *handled;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// Asking twice with the same name returns the same registrar, which the engine owns.
TsvPluginRegistrar* TsvEngineGetPluginRegistrar(TsvEngine* engine, const char* plugin_name) {
  try {
    if (engine == nullptr || plugin_name == nullptr) {
      return nullptr;
    }
    return engineOf(engine)->registrar(plugin_name);
  } catch (...) {
    return nullptr;
  }
}

void TsvEngineReloadSystemFonts(TsvEngine* engine) {
  guarded([&] {
    if (engine != nullptr) {
      engineOf(engine)->reloadFonts();
    }
  });
}

// A null callback clears any callback that is pending.
void TsvEngineSetNextFrameCallback(TsvEngine* engine, TsvVoidCallback callback, void* user_data) {
  if (engine != nullptr) {
    engineOf(engine)->setNextFrameCallback(callback, user_data);
  }
}

UINT TsvGetDpiForMonitor(HMONITOR monitor) {
  return tessivar::engine::dpiForMonitor(monitor);
}

void TsvResyncOutputStreams(void) {
  guarded([] { Engine::resyncStreamsOfAll(); });
}

TessivarMessenger* TsvPluginRegistrarGetMessenger(TsvPluginRegistrar* registrar) {
  return registrar == nullptr ? nullptr : registrar->engine->messenger();
}

TsvView* TsvPluginRegistrarGetView(TsvPluginRegistrar* registrar) {
  return registrar == nullptr ? nullptr : handleOf(&registrar->engine->view());
}

}  // extern "C"
