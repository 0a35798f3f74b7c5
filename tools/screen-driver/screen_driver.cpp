// tessivar-screen-driver: works Tessivar's screens from outside, as an
// operator would, for scripts/screenshots. It runs in Tessivar's Wine prefix
// and finds the program's windows by its caption; the controls are the
// renderer's real BUTTON and EDIT windows, worked through remote_ui.
//
//   tessivar-screen-driver CAPTION wait-window SECONDS
//   tessivar-screen-driver CAPTION wait-button LABEL SECONDS
//   tessivar-screen-driver CAPTION wait-text TEXT SECONDS
//   tessivar-screen-driver CAPTION click LABEL
//   tessivar-screen-driver CAPTION set-text N TEXT
//
// wait-button waits for a visible, enabled button in the main window or a
// dialog; wait-text for a visible text there that starts with TEXT (the
// first line of a message, say); set-text fills the N-th visible text field
// in reading order (0 first). Exit status 0 on success.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "tools/screen-driver/remote_ui.h"

namespace {

using namespace tessivar::remote_ui;

const wchar_t* const kButton = L"Button";
const wchar_t* const kEdit = L"Edit";
const wchar_t* const kStatic = L"Static";

std::chrono::milliseconds secondsIn(const wchar_t* text) {
  return std::chrono::milliseconds(static_cast<long long>(std::wcstod(text, nullptr) * 1000));
}

HWND enabledButton(const RemoteProcess& program, const std::wstring& label) {
  HWND button = program.control(kButton, label);
  return isEnabled(button) ? button : nullptr;
}

bool showsTextStarting(const RemoteProcess& program, const std::wstring& start) {
  for (HWND window : program.topLevelWindows()) {
    if (findControl(window, kStatic, start, true) != nullptr) {
      return true;
    }
  }
  return false;
}

int fail(const wchar_t* what, const std::wstring& detail) {
  std::fwprintf(stderr, L"tessivar-screen-driver: %ls %ls\n", what, detail.c_str());
  return 1;
}

int usage() {
  std::fwprintf(stderr,
                L"usage: tessivar-screen-driver CAPTION wait-window SECONDS\n"
                L"       tessivar-screen-driver CAPTION wait-button LABEL SECONDS\n"
                L"       tessivar-screen-driver CAPTION wait-text TEXT SECONDS\n"
                L"       tessivar-screen-driver CAPTION click LABEL\n"
                L"       tessivar-screen-driver CAPTION set-text N TEXT\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    return usage();
  }
  const std::wstring caption = argv[1];
  const std::wstring command = argv[2];
  auto mainWindow = [&] { return FindWindowW(nullptr, caption.c_str()); };
  if (command == L"wait-window") {
    return waitFor([&] { return mainWindow() != nullptr; }, secondsIn(argv[3]))
               ? 0
               : fail(L"no window with the caption", caption);
  }
  HWND window = mainWindow();
  if (window == nullptr) {
    return fail(L"no window with the caption", caption);
  }
  const RemoteProcess program(window);
  if (command == L"wait-button" && argc == 5) {
    return waitFor([&] { return enabledButton(program, argv[3]) != nullptr; }, secondsIn(argv[4]))
               ? 0
               : fail(L"no enabled button", argv[3]);
  }
  if (command == L"wait-text" && argc == 5) {
    return waitFor([&] { return showsTextStarting(program, argv[3]); }, secondsIn(argv[4]))
               ? 0
               : fail(L"no text starting", argv[3]);
  }
  if (command == L"click" && argc == 4) {
    HWND button = enabledButton(program, argv[3]);
    if (button == nullptr) {
      return fail(L"no enabled button", argv[3]);
    }
    click(button);
    return 0;
  }
  if (command == L"set-text" && argc == 5) {
    const std::vector<HWND> fields = inReadingOrder(program.controls(kEdit));
    const std::size_t index = std::wcstoul(argv[3], nullptr, 10);
    if (index >= fields.size()) {
      return fail(L"no text field number", argv[3]);
    }
    setText(fields[index], argv[4]);
    return 0;
  }
  return usage();
}
