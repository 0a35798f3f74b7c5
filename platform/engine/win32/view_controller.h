// What the host holds: the view and the engine running in it.
#pragma once

#include <memory>

#include "platform/engine/win32/engine.h"
#include "platform/engine/win32/view_window.h"

struct TsvViewController {
  // Declared first, so it is destroyed last: the application's shutdown hook
  // runs while its controls still exist.
  std::unique_ptr<tessivar::engine::ViewWindow> view;
  std::unique_ptr<tessivar::engine::Engine> engine;
};
