// The barrier behind open dialogs: a popup over the view's client area, just
// below the dialogs, that shows the view dimmed as it was at the last frame
// and turns a click on it into a tap on the barrier. The view's top-level
// window is disabled meanwhile; the barrier, a popup it owns, still takes
// clicks, as a modal dialog does.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "platform/ui/win32/gdi.h"
#include "platform/win32/owned.h"

namespace tessivar::ui {

class DialogBarrier {
 public:
  // `onTap` runs for each click on the barrier.
  DialogBarrier(HWND view, std::function<void()> onTap);
  ~DialogBarrier();
  DialogBarrier(const DialogBarrier&) = delete;
  DialogBarrier& operator=(const DialogBarrier&) = delete;

  // Covers the view with a fresh dimmed copy of it, just below
  // `lowestDialog`, or on top when it was hidden; true then, and the caller
  // raises the dialogs over it. `bright` areas (the view's client
  // coordinates) are shown undimmed.
  bool cover(HWND lowestDialog, const std::vector<RECT>& bright);
  void hide();
  HWND window() const { return window_.get(); }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void capture(SIZE size, const std::vector<RECT>& bright);

  HWND view_;
  std::function<void()> onTap_;
  win32::UniqueGdiObject bitmap_;  // before the DC it is selected into, which goes first
  win32::UniqueMemoryDc copy_;
  SIZE size_{0, 0};
  win32::UniqueWindow window_;
};

}  // namespace tessivar::ui
