// Working the real Win32 controls of another process from outside it, as a
// user's tools would: windows found by class and text, texts read with
// WM_GETTEXT, buttons pressed with BM_CLICK, text typed with WM_SETTEXT or
// WM_CHAR, list view rows read and clicked through memory in the target
// process (LVM_GETITEMTEXTW and LVM_GETITEMRECT take pointers there).
// The road test and tessivar-screen-driver both drive Tessivar with it.
#pragma once

#include "platform/win32/owned.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessivar::remote_ui {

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
// Top to bottom, then left to right, as a user reads them.
std::vector<HWND> inReadingOrder(std::vector<HWND> windows);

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

// A running program's windows, whoever started it.
class RemoteProcess {
 public:
  // The process that owns `window`; opened with the rights the list view's
  // memory needs.
  explicit RemoteProcess(HWND window);
  RemoteProcess(const RemoteProcess&) = delete;
  RemoteProcess& operator=(const RemoteProcess&) = delete;

  // The shown top-level windows of the process; the one of `className`.
  std::vector<HWND> topLevelWindows() const;
  HWND topLevelWindow(const wchar_t* className) const;
  // The first shown top-level window other than `except` that holds a
  // control of the class with the text (a dialog of the program).
  HWND windowHolding(HWND except, const wchar_t* className, const std::wstring& text,
                     bool prefix = false) const;
  // The shown controls of the class in any of its top-level windows (the
  // main window's and its dialogs'); the first with the text.
  std::vector<HWND> controls(const wchar_t* className) const;
  HWND control(const wchar_t* className, const std::wstring& text) const;
  std::wstring describe() const;

  // A list view of this process: its row count, the text of row `index`
  // (LVM_GETITEMTEXTW) and the rectangle of that row (LVM_GETITEMRECT).
  int rowCount(HWND list) const;
  std::wstring rowText(HWND list, int index) const;
  std::optional<RECT> rowRect(HWND list, int index) const;

 protected:
  RemoteProcess(win32::UniqueHandle process, DWORD processId);

  win32::UniqueHandle process_;
  DWORD processId_ = 0;

 private:
  // A block of memory inside the process for the list view's pointers.
  class RemoteBuffer;
};

// A program started here and ended with this object when it still runs.
class RemoteProgram : public RemoteProcess {
 public:
  RemoteProgram(const std::filesystem::path& exe, const std::filesystem::path& currentFolder);
  ~RemoteProgram();

  bool started() const { return static_cast<bool>(process_); }
  bool ended() const;
  std::optional<DWORD> exitCode(std::chrono::milliseconds limit) const;

 private:
  explicit RemoteProgram(std::optional<PROCESS_INFORMATION> started);

  win32::UniqueHandle thread_;
};

}  // namespace tessivar::remote_ui
