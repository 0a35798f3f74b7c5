// A GUI program that takes the host's console step as tessivar.exe does, with
// a live engine (engine_probe_app.dll) to see the stream resync, and writes
// what it found to the file named by its last argument:
//   consoleProcesses=<pid>,<pid>,...   the processes on its console (none: empty)
//   screen=<text>                      what the console shows (rows joined by |)
//   engine=<probe status>              the probe application's status text
// With "--own-console" first it is the parent instead: it opens a console of
// its own, starts itself without that option, waits, and adds
//   parent=<its pid>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "host/console.h"
#include "platform/engine/engine_api.h"

namespace {

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out += c < 128 ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string consoleProcesses() {
  DWORD pids[16] = {};
  const DWORD count = GetConsoleProcessList(pids, 16);
  std::string out;
  for (DWORD i = 0; i < count && i < 16; ++i) {
    out += (i == 0 ? "" : ",") + std::to_string(pids[i]);
  }
  return out;
}

std::string consoleScreen() {
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) {
    return "";
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::string out;
  if (GetConsoleScreenBufferInfo(screen, &info)) {
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
      std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
      DWORD read = 0;
      ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()),
                                  COORD{0, row}, &read);
      line.resize(read);
      line.erase(line.find_last_not_of(L' ') + 1);
      out += (row == 0 ? "" : "|") + narrow(line);
    }
  }
  CloseHandle(screen);
  return out;
}

std::wstring engineStatus(TsvViewController* controller) {
  wchar_t text[512] = {};
  GetWindowTextW(GetDlgItem(TsvViewGetHwnd(TsvViewControllerGetView(controller)), 1), text, 512);
  return text;
}

void append(const std::wstring& file, const std::string& line) {
  if (std::FILE* out = _wfopen(file.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
  }
}

int runAsParent(const std::wstring& file) {
  AllocConsole();
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" \"" + file + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return 2;
  }
  WaitForSingleObject(child.hProcess, 30'000);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  append(file, "parent=" + std::to_string(GetCurrentProcessId()));
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) {
    return 2;
  }
  const std::wstring file = arguments[count - 1];
  const bool parent = std::wstring(arguments[1]) == L"--own-console";
  LocalFree(arguments);
  if (parent) {
    return runAsParent(file);
  }

  TsvEngineProject project{};
  project.app_library_path = L"engine_probe_app.dll";
  TsvViewController* controller = TsvViewControllerCreate(100, 100, &project);

  tessivar::host::AttachDiagnosticConsole();
  std::printf("probe-out\n");
  std::fflush(stdout);
  std::fprintf(stderr, "probe-err\n");
  std::cout << "probe-cout" << std::endl;

  append(file, "consoleProcesses=" + consoleProcesses());
  append(file, "screen=" + consoleScreen());
  append(file, "engine=" + narrow(engineStatus(controller)));
  TsvViewControllerDestroy(controller);
  return 0;
}
