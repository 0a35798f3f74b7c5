// The host's console step in its three cases, each in a console_probe.exe
// started as the case needs: from a process with a console, from one without
// (as from the desktop), and under a debugger without a parent console.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/tests/host_probe_log.h"

namespace tessivar::host {
namespace {

using Report = std::map<std::string, std::string>;

// Returns the full path of a new empty file in the temp folder; with unique number 0,
// GetTempFileNameW picks the name and creates the file. The probe gets this path as its last
// argument and writes its report there.
std::wstring freshReportFile() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  wchar_t file[MAX_PATH];
  GetTempFileNameW(temp, L"cpr", 0, file);
  return file;
}

// Splits each line at its first '=', so a value may hold '=' itself: "engine=streams=1" gives key
// "engine" and value "streams=1". Lines without '=' are dropped, and a repeated key keeps its last
// value. A missing file gives an empty report, and the tests' count checks catch that. The file is
// deleted once it has been read.
Report readReport(const std::wstring& file) {
  Report report;
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      report[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  DeleteFileW(file.c_str());
  return report;
}

// Runs every debug event of the child to its end.
void debugUntilExit() {
  for (;;) {
    DEBUG_EVENT event{};
    // If no event comes within 30 s, the loop ends so that a stuck probe cannot hold the test; the
    // caller's wait has its own limit.
    if (!WaitForDebugEvent(&event, 30'000)) {
      return;
    }
    DWORD status = DBG_CONTINUE;
    // The create-process and load-dll events hand the debugger open image file handles, and these
    // are closed here.
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
      // The first breakpoint is continued as handled. Any other exception goes back to the probe's
      // own handlers, as it would run without a debugger.
      status = DBG_EXCEPTION_NOT_HANDLED;
    }
    // Every event, the exit event included, is continued before the next wait or the return.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      return;
    }
  }
}

// Returns the probe's report, or a report holding only "error" when the start fails. In that case
// "parent" reads empty and "consoleProcesses" is missing, so each test's first assert fails.
Report runProbe(const std::wstring& options, DWORD flags) {
  // This test program keeps no console, so the probe has no parent console
  // unless it is its own parent (--own-console).
  FreeConsole();
  const std::wstring program = test_support::testProgramFolder() + L"console_probe.exe";
  const std::wstring file = freshReportFile();
  std::wstring commandLine = L"\"" + program + L"\" " + options + L" \"" + file + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The command line goes in as a writable buffer because CreateProcessW may change it.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      nullptr, &startup, &process)) {
    return {{"error", "start failed"}};
  }
  if (flags & DEBUG_ONLY_THIS_PROCESS) {
    debugUntilExit();
  }
  // Under the debugger the probe has normally ended by now; in every case the wait is bounded at
  // 30 s.
  WaitForSingleObject(process.hProcess, 30'000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return readReport(file);
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DiagnosticConsole, StartedFromAConsoleItAttachesThatConsole) {
  Report report = runProbe(L"--own-console", 0);
  ASSERT_FALSE(report["parent"].empty());
  // Commas are put around both sides so that the parent id must match a whole entry: "12" does not
  // match inside "1234,5".
  EXPECT_TRUE(has("," + report["consoleProcesses"] + ",", "," + report["parent"] + ","))
      << "on the parent's console: " << report["consoleProcesses"];
  EXPECT_TRUE(has(report["engine"], "streams=0")) << "no new console, no resync";
}

TEST(DiagnosticConsole, WithoutParentConsoleOrDebuggerThereIsNoConsole) {
  Report report = runProbe(L"", 0);
  ASSERT_TRUE(report.count("consoleProcesses")) << "the probe ran";
  EXPECT_EQ(report["consoleProcesses"], "");
  EXPECT_TRUE(has(report["engine"], "streams=0"));
}

TEST(DiagnosticConsole, UnderADebuggerANewConsoleShowsStandardOutputAndError) {
  // This process becomes the probe's debugger, and the probe has no console to inherit.
  Report report = runProbe(L"", DEBUG_ONLY_THIS_PROCESS);
  ASSERT_TRUE(report.count("consoleProcesses")) << "the probe ran";
  EXPECT_FALSE(report["consoleProcesses"].empty()) << "a console of its own";
  EXPECT_TRUE(has(report["screen"], "probe-out")) << report["screen"];
  EXPECT_TRUE(has(report["screen"], "probe-err")) << report["screen"];
  EXPECT_TRUE(has(report["screen"], "probe-cout")) << report["screen"];
  EXPECT_TRUE(has(report["engine"], "streams=1")) << "the engine resynchronised its streams";
}

}  // namespace
}  // namespace tessivar::host
