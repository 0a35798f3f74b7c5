#include "tools/screen-driver/remote_ui.h"

#include <algorithm>
#include <sstream>
#include <thread>
#include <utility>

namespace tessivar::remote_ui {
namespace {

// A program that does not answer within this is hung: the call gives up.
constexpr UINT kSendTimeoutMs = 5000;

LRESULT sendWithTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &result)) {
    return 0;
  }
  return static_cast<LRESULT>(result);
}

std::optional<PROCESS_INFORMATION> startProcess(const std::filesystem::path& exe,
                                                const std::filesystem::path& currentFolder) {
  std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      currentFolder.c_str(), &startup, &info)) {
    return std::nullopt;
  }
  return info;
}

DWORD processOf(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  return id;
}

}  // namespace

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::wstring classOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

std::wstring textOf(HWND window) {
  const auto length = sendWithTimeout(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = sendWithTimeout(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                      reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

bool isShown(HWND window) {
  return IsWindow(window) && IsWindowVisible(window);
}

bool isEnabled(HWND window) {
  return IsWindow(window) && IsWindowEnabled(window);
}

std::vector<HWND> descendants(HWND root) {
  std::vector<HWND> found;
  EnumChildWindows(
      root,
      [](HWND window, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND findControl(HWND root, const wchar_t* className, const std::wstring& text, bool prefix) {
  for (HWND window : descendants(root)) {
    if (classOf(window) != className || !isShown(window)) {
      continue;
    }
    const std::wstring own = textOf(window);
    if (prefix ? own.rfind(text, 0) == 0 : own == text) {
      return window;
    }
  }
  return nullptr;
}

std::vector<HWND> findControls(HWND root, const wchar_t* className) {
  std::vector<HWND> found;
  for (HWND window : descendants(root)) {
    if (classOf(window) == className && isShown(window)) {
      found.push_back(window);
    }
  }
  return found;
}

std::vector<HWND> inReadingOrder(std::vector<HWND> windows) {
  auto origin = [](HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return std::pair{rect.top, rect.left};
  };
  std::stable_sort(windows.begin(), windows.end(),
                   [&](HWND a, HWND b) { return origin(a) < origin(b); });
  return windows;
}

void click(HWND button) {
  PostMessageW(button, BM_CLICK, 0, 0);
}

void clickAt(HWND window, POINT client) {
  const LPARAM at = MAKELPARAM(client.x, client.y);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(window, WM_LBUTTONUP, 0, at);
}

void setText(HWND edit, const std::wstring& text) {
  sendWithTimeout(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void typeChars(HWND edit, const std::wstring& text) {
  for (wchar_t c : text) {
    sendWithTimeout(edit, WM_CHAR, c, 1);
  }
}

SIZE windowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

SIZE clientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

std::wstring describeTree(HWND root) {
  std::wostringstream out;
  for (HWND window : descendants(root)) {
    RECT r{};
    GetWindowRect(window, &r);
    out << L"  " << classOf(window) << L" id=" << GetDlgCtrlID(window) << L" \"" << textOf(window)
        << L"\"" << (isShown(window) ? L"" : L" hidden") << (isEnabled(window) ? L"" : L" disabled")
        << L" [" << r.left << L"," << r.top << L" " << (r.right - r.left) << L"x"
        << (r.bottom - r.top) << L"]\n";
  }
  return out.str();
}

// ---- a running program

class RemoteProcess::RemoteBuffer {
 public:
  RemoteBuffer(HANDLE process, std::size_t size)
      : process_(process),
        address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {
  }
  ~RemoteBuffer() {
    if (address_ != nullptr) {
      VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  explicit operator bool() const { return address_ != nullptr; }
  char* at(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool write(std::size_t offset, const void* bytes, std::size_t size) const {
    return WriteProcessMemory(process_, at(offset), bytes, size, nullptr) != 0;
  }
  bool read(std::size_t offset, void* bytes, std::size_t size) const {
    return ReadProcessMemory(process_, at(offset), bytes, size, nullptr) != 0;
  }

 private:
  HANDLE process_;
  void* address_;
};

RemoteProcess::RemoteProcess(HWND window)
    : RemoteProcess(win32::UniqueHandle(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ |
                                                        PROCESS_VM_WRITE |
                                                        PROCESS_QUERY_INFORMATION | SYNCHRONIZE,
                                                    FALSE, processOf(window))),
                    processOf(window)) {}

RemoteProcess::RemoteProcess(win32::UniqueHandle process, DWORD processId)
    : process_(std::move(process)), processId_(processId) {}

std::vector<HWND> RemoteProcess::topLevelWindows() const {
  struct Search {
    DWORD processId;
    std::vector<HWND> found;
  } search{processId_, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->processId && IsWindowVisible(window)) {
          s->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND RemoteProcess::topLevelWindow(const wchar_t* className) const {
  for (HWND window : topLevelWindows()) {
    if (classOf(window) == className) {
      return window;
    }
  }
  return nullptr;
}

HWND RemoteProcess::windowHolding(HWND except, const wchar_t* className, const std::wstring& text,
                                  bool prefix) const {
  for (HWND window : topLevelWindows()) {
    if (window != except && findControl(window, className, text, prefix) != nullptr) {
      return window;
    }
  }
  return nullptr;
}

std::vector<HWND> RemoteProcess::controls(const wchar_t* className) const {
  std::vector<HWND> found;
  for (HWND window : topLevelWindows()) {
    for (HWND control : findControls(window, className)) {
      found.push_back(control);
    }
  }
  return found;
}

HWND RemoteProcess::control(const wchar_t* className, const std::wstring& text) const {
  for (HWND window : topLevelWindows()) {
    if (HWND found = findControl(window, className, text)) {
      return found;
    }
  }
  return nullptr;
}

std::wstring RemoteProcess::describe() const {
  std::wostringstream out;
  for (HWND window : topLevelWindows()) {
    const SIZE size = windowSize(window);
    out << classOf(window) << L" \"" << textOf(window) << L"\" " << size.cx << L"x" << size.cy
        << (isEnabled(window) ? L"" : L" disabled") << L"\n"
        << describeTree(window);
  }
  return out.str();
}

int RemoteProcess::rowCount(HWND list) const {
  return static_cast<int>(sendWithTimeout(list, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring RemoteProcess::rowText(HWND list, int index) const {
  constexpr int kChars = 512;
  RemoteBuffer buffer(process_.get(), sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  if (!buffer) {
    return {};
  }
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = reinterpret_cast<wchar_t*>(buffer.at(sizeof(LVITEMW)));
  item.cchTextMax = kChars;
  if (!buffer.write(0, &item, sizeof(item))) {
    return {};
  }
  const auto length = sendWithTimeout(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                                      reinterpret_cast<LPARAM>(buffer.at(0)));
  std::wstring text(static_cast<std::size_t>(std::min<LRESULT>(length, kChars - 1)), L'\0');
  if (!text.empty() && !buffer.read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t))) {
    return {};
  }
  return text;
}

std::optional<RECT> RemoteProcess::rowRect(HWND list, int index) const {
  RemoteBuffer buffer(process_.get(), sizeof(RECT));
  RECT rect{LVIR_LABEL, 0, 0, 0};
  if (!buffer || !buffer.write(0, &rect, sizeof(rect)) ||
      !sendWithTimeout(list, LVM_GETITEMRECT, static_cast<WPARAM>(index),
                       reinterpret_cast<LPARAM>(buffer.at(0))) ||
      !buffer.read(0, &rect, sizeof(rect))) {
    return std::nullopt;
  }
  return rect;
}

// ---- a program started here

RemoteProgram::RemoteProgram(const std::filesystem::path& exe,
                             const std::filesystem::path& currentFolder)
    : RemoteProgram(startProcess(exe, currentFolder)) {}

RemoteProgram::RemoteProgram(std::optional<PROCESS_INFORMATION> started)
    : RemoteProcess(win32::UniqueHandle(started ? started->hProcess : nullptr),
                    started ? started->dwProcessId : 0),
      thread_(started ? started->hThread : nullptr) {}

RemoteProgram::~RemoteProgram() {
  if (process_ && !ended()) {
    TerminateProcess(process_.get(), 99);
    WaitForSingleObject(process_.get(), 10000);
  }
}

bool RemoteProgram::ended() const {
  return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
}

std::optional<DWORD> RemoteProgram::exitCode(std::chrono::milliseconds limit) const {
  if (WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

}  // namespace tessivar::remote_ui
