// tessivar-screen-driver: works Tessivar's screens from outside, as an
// operator would, for scripts/screenshots. It runs in Tessivar's Wine prefix
// and finds the program's windows by its caption; the controls are the
// renderer's real BUTTON and EDIT windows.
//
//   tessivar-screen-driver CAPTION wait-window SECONDS
//   tessivar-screen-driver CAPTION wait-button LABEL SECONDS
//   tessivar-screen-driver CAPTION click LABEL
//   tessivar-screen-driver CAPTION set-text N TEXT
//
// wait-button waits for a visible, enabled button; set-text fills the N-th
// visible text field from the top (0 first). Exit status 0 on success.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

std::wstring windowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return text;
}

bool hasClass(HWND window, const wchar_t* className) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return _wcsicmp(name, className) == 0;
}

HWND findMainWindow(const std::wstring& caption) {
  return FindWindowW(nullptr, caption.c_str());
}

// Every visible control of the program: children of its top-level windows,
// the main window's and those of its dialogs (popups of their own).
std::vector<HWND> visibleControls(HWND mainWindow) {
  struct Search {
    DWORD process = 0;
    std::vector<HWND> topLevels;
    std::vector<HWND> controls;
  } search;
  GetWindowThreadProcessId(mainWindow, &search.process);
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == s->process && IsWindowVisible(window)) {
          s->topLevels.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  for (HWND top : search.topLevels) {
    EnumChildWindows(
        top,
        [](HWND window, LPARAM data) -> BOOL {
          if (IsWindowVisible(window)) {
            reinterpret_cast<Search*>(data)->controls.push_back(window);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
  }
  return search.controls;
}

HWND findButton(HWND mainWindow, const std::wstring& label) {
  for (HWND control : visibleControls(mainWindow)) {
    if (hasClass(control, L"Button") && windowText(control) == label && IsWindowEnabled(control)) {
      return control;
    }
  }
  return nullptr;
}

// Text fields from top to bottom, then left to right, as the operator sees them.
std::vector<HWND> textFields(HWND mainWindow) {
  std::vector<HWND> fields;
  for (HWND control : visibleControls(mainWindow)) {
    if (hasClass(control, L"Edit")) {
      fields.push_back(control);
    }
  }
  auto origin = [](HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return std::pair{rect.top, rect.left};
  };
  std::sort(fields.begin(), fields.end(), [&](HWND a, HWND b) { return origin(a) < origin(b); });
  return fields;
}

// Polls until found() gives a window or the time is up.
template <typename Find>
HWND waitFor(double seconds, Find found) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    if (HWND window = found()) {
      return window;
    }
    if (GetTickCount64() >= deadline) {
      return nullptr;
    }
    Sleep(100);
  }
}

int fail(const wchar_t* what, const std::wstring& detail) {
  std::fwprintf(stderr, L"tessivar-screen-driver: %ls %ls\n", what, detail.c_str());
  return 1;
}

int usage() {
  std::fwprintf(stderr,
                L"usage: tessivar-screen-driver CAPTION wait-window SECONDS\n"
                L"       tessivar-screen-driver CAPTION wait-button LABEL SECONDS\n"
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
  if (command == L"wait-window") {
    HWND window = waitFor(std::wcstod(argv[3], nullptr), [&] { return findMainWindow(caption); });
    return window ? 0 : fail(L"no window with the caption", caption);
  }
  HWND mainWindow = findMainWindow(caption);
  if (!mainWindow) {
    return fail(L"no window with the caption", caption);
  }
  if (command == L"wait-button" && argc == 5) {
    HWND button =
        waitFor(std::wcstod(argv[4], nullptr), [&] { return findButton(mainWindow, argv[3]); });
    return button ? 0 : fail(L"no enabled button", argv[3]);
  }
  if (command == L"click" && argc == 4) {
    HWND button = findButton(mainWindow, argv[3]);
    if (!button) {
      return fail(L"no enabled button", argv[3]);
    }
    // Posted, so a dialog that the click opens does not hold this call up.
    PostMessageW(button, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"set-text" && argc == 5) {
    const std::vector<HWND> fields = textFields(mainWindow);
    const std::size_t index = std::wcstoul(argv[3], nullptr, 10);
    if (index >= fields.size()) {
      return fail(L"no text field number", argv[3]);
    }
    // The edit control tells its parent (EN_CHANGE), as typing does.
    SendMessageW(fields[index], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
    return 0;
  }
  return usage();
}
