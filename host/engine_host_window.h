// The host's top-level window: it creates the UI engine's view controller
// sized to its client area, registers the native plugins, carries the
// engine's view as its child, shows itself on the first drawn frame and
// offers every message to the engine before handling it.
#pragma once

#include <memory>

#include "host/engine_project.h"
#include "host/win32_window.h"
#include "platform/engine/engine_api.h"

namespace tessivar::host {

class EngineHostWindow : public Win32Window {
 public:
  explicit EngineHostWindow(const EngineProject& project);
  ~EngineHostWindow() override;

 protected:
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnWindowCreated() override;
  void OnWindowDestroying() override;

 private:
  struct ViewControllerDeleter {
    void operator()(TsvViewController* controller) const { TsvViewControllerDestroy(controller); }
  };

  // The next-frame callback: shows the window.
  static void ShowOnFirstFrame(void* window);

  EngineProject project_;
  std::unique_ptr<TsvViewController, ViewControllerDeleter> viewController_;
};

}  // namespace tessivar::host
