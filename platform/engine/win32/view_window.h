// The engine's view: a child window of our own class that the application's
// controls live in. It is made a child of the message-only parent first and
// moved into the host's window when the host attaches it.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "platform/win32/owned.h"

namespace tessivar::engine {

class ViewMessageHandler {
 public:
  virtual ~ViewMessageHandler() = default;
  // The result when the message was handled, else none (default handling).
  virtual std::optional<LRESULT> onViewMessage(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) = 0;
};

class ViewWindow {
 public:
  // The window is null when it could not be created.
  static std::unique_ptr<ViewWindow> create(int width, int height);
  ~ViewWindow();

  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  HWND hwnd() const { return window_.get(); }

  // Messages go to the handler while one is set.
  void setHandler(ViewMessageHandler* handler) { handler_ = handler; }

 private:
  ViewWindow() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  win32::UniqueWindow window_;
  ViewMessageHandler* handler_ = nullptr;
};

}  // namespace tessivar::engine
