// A stand-in for tessivar.exe in tests: a top-level window with the engine's
// view as its child, made through the embedding API, and a way to pump the
// thread's messages until something is shown.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/engine_api.h"

namespace tessivar::ui::hosttest {

class TestHost {
 public:
  // Opens the window (shown) with the application library next to the
  // running program; `failed()` tells when the engine did not start.
  TestHost(const std::wstring& library, std::vector<std::string> arguments = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  bool failed() const { return engine() == nullptr; }
  // For registering plugins before the first messages are pumped.
  TsvEngine* engine() const { return TsvViewControllerGetEngine(controller_); }
  HWND window() const { return window_; }
  HWND view() const { return TsvViewGetHwnd(TsvViewControllerGetView(controller_)); }
  int firstFrames() const { return firstFrames_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static void onFirstFrame(void* host);

  std::vector<std::string> arguments_;
  HWND window_ = nullptr;
  TsvViewController* controller_ = nullptr;
  int firstFrames_ = 0;
};

// Dispatches the thread's messages until `done` holds; gives up after a
// bounded number of rounds (a stop, not a timing assertion). Returns `done()`.
bool pumpUntil(const std::function<bool()>& done);
// Dispatches what the thread has to do now and what that brings in a few
// more rounds.
void settle();

// The first window below `parent` (any depth) of that class whose text is
// `text` (any text when empty).
HWND findWindow(HWND parent, const std::string& className, const std::wstring& text = L"");
// The popup dialog owned by `owner`, or null.
HWND findDialog(HWND owner);
std::wstring textOf(HWND window);

}  // namespace tessivar::ui::hosttest
