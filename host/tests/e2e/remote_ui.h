// Working the real Win32 controls of another process from outside it, as a
// user's tools would: windows found by class and text, texts read with
// WM_GETTEXT, buttons pressed with BM_CLICK, text typed with WM_SETTEXT or
// WM_CHAR, list view rows read and clicked through memory in the target
// process (LVM_GETITEMTEXTW and LVM_GETITEMRECT take pointers there).
#pragma once

#include "platform/win32/owned.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessivar::e2e {

// Polls `done` until it holds or `limit` has passed; true when it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

std::wstring classOf(HWND window);
// WM_GETTEXT, which the system carries across processes (GetWindowTextW
// would give only the caption it keeps itself).
std::wstring textOf(HWND window);
bool isShown(HWND window);
bool isEnabled(HWND window);

// Every child window below `root`, depth first in z-order.
std::vector<HWND> descendants(HWND root);
// The first shown descendant of `root` of the class whose text is `text`,
// or that starts with it when `prefix` is set.
HWND findControl(HWND root, const wchar_t* className, const std::wstring& text,
                 bool prefix = false);
std::vector<HWND> findControls(HWND root, const wchar_t* className);

// Input, posted so that nothing here waits on the program's message loop.
void click(HWND button);
void clickAt(HWND window, POINT client);
// Sent: the edit takes the text and reports EN_CHANGE to its parent.
void setText(HWND edit, const std::wstring& text);
// One WM_CHAR per character, as typing does.
void typeChars(HWND edit, const std::wstring& text);

SIZE windowSize(HWND window);
SIZE clientSize(HWND window);

// One line per window below `root` (class, id, text, shown, enabled, rect),
// for the failure messages.
std::wstring describeTree(HWND root);

// A program started by the test and ended with it when it still runs.
class RemoteProgram {
 public:
  RemoteProgram(const std::filesystem::path& exe, const std::filesystem::path& currentFolder);
  ~RemoteProgram();
  RemoteProgram(const RemoteProgram&) = delete;
  RemoteProgram& operator=(const RemoteProgram&) = delete;

  bool started() const { return static_cast<bool>(process_); }
  bool ended() const;
  std::optional<DWORD> exitCode(std::chrono::milliseconds limit) const;

  // The shown top-level windows of the process; the one of `className`.
  std::vector<HWND> topLevelWindows() const;
  HWND topLevelWindow(const wchar_t* className) const;
  // The first shown top-level window other than `except` that holds a
  // control of the class with the text (a dialog of the program).
  HWND windowHolding(HWND except, const wchar_t* className, const std::wstring& text,
                     bool prefix = false) const;
  std::wstring describe() const;

  // A list view of this process: its row count, the text of row `index`
  // (LVM_GETITEMTEXTW) and the rectangle of that row (LVM_GETITEMRECT).
  int rowCount(HWND list) const;
  std::wstring rowText(HWND list, int index) const;
  std::optional<RECT> rowRect(HWND list, int index) const;

 private:
  // A block of memory inside the process for the list view's pointers.
  class RemoteBuffer;

  win32::UniqueHandle process_;
  win32::UniqueHandle thread_;
  DWORD processId_ = 0;
};

}  // namespace tessivar::e2e
