/*
 * Holds the engine's view controller for as long as the native window exists: it is created in
 * OnWindowCreated after the base class's step, destroyed in OnWindowDestroying before the base
 * class's, and offered each message first in HandleWindowMessage. The window stays hidden until
 * the engine calls ShowOnFirstFrame from its next-frame callback, with this window as the
 * callback's context.
 */
#include "host/engine_host_window.h"

#include <vector>

#include "host/plugin_registration.h"

namespace tessivar::host {

EngineHostWindow::EngineHostWindow(const EngineProject& project) : project_(project) {}

EngineHostWindow::~EngineHostWindow() {
  // The view controller goes before the native window, which the base class
  // destroys.
  viewController_.reset();
}

bool EngineHostWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) {
    return false;
  }
  RECT frame = ClientAreaRect();
  std::vector<const char*> argv;
  // api points into project_ and the local argv, both alive through the create call below.
  TsvEngineProject api = toEngineApi(project_, argv);
  // The new controller is stored before an older one is deleted.
  std::unique_ptr<TsvViewController, ViewControllerDeleter> previous(std::move(viewController_));
  viewController_.reset(
      TsvViewControllerCreate(frame.right - frame.left, frame.bottom - frame.top, &api));
  previous.reset();

  TsvEngine* engine = TsvViewControllerGetEngine(viewController_.get());
  TsvView* view = TsvViewControllerGetView(viewController_.get());
  // A controller that yields no engine or view makes the window's creation fail.
  if (!engine || !view) {
    return false;
  }
  RegisterPlatformPlugins(engine);
  AttachChildContent(TsvViewGetHwnd(view));
  // this is passed as the callback's context, and ShowOnFirstFrame casts it back.
  TsvEngineSetNextFrameCallback(engine, &EngineHostWindow::ShowOnFirstFrame, this);
  // Asks the controller to redraw, so a frame is drawn and the window can be shown.
  TsvViewControllerForceRedraw(viewController_.get());
  return true;
}

void EngineHostWindow::OnWindowDestroying() {
  if (viewController_) {
    // Cleared first, so messages sent while the engine ends find no engine.
    TsvViewController* controller = viewController_.release();
    TsvViewControllerDestroy(controller);
  }
  Win32Window::OnWindowDestroying();
}

LRESULT EngineHostWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (viewController_) {
    LRESULT result = 0;
    // A message the engine handles returns its result at once, and the base window never sees it.
    if (TsvViewControllerHandleTopLevelMessage(viewController_.get(), window, message, wparam,
                                               lparam, &result)) {
      return result;
    }
  }
  // Font changes also reach the base window after the engine reloads its system fonts.
  if (message == WM_FONTCHANGE && viewController_) {
    TsvEngineReloadSystemFonts(TsvViewControllerGetEngine(viewController_.get()));
  }
  return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}

void EngineHostWindow::ShowOnFirstFrame(void* window) {
  static_cast<EngineHostWindow*>(window)->ShowNativeWindow();
}

}  // namespace tessivar::host
