// tessivar.exe itself, started as a user starts it: from a folder that holds
// the exe, engine.dll, the three plugin DLLs and data\app.so (here the host
// probe application library, which logs what it sees).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/tests/host_probe_log.h"

namespace tessivar::host {
namespace {

namespace fs = std::filesystem;
using test_support::HostProbeLog;

// Polls done every 10 ms and gives false once the limit (20 s by default) has passed without it
// becoming true; done is checked at least once.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    Sleep(10);
  }
  return true;
}

// A folder laid out like the install folder, removed afterwards.
class ProgramFolder {
 public:
  // What goes into data\app.so: nothing, the probe library that logs what it sees, or the
  // product's own library.
  enum class Application { none, probe, product };
  explicit ProgramFolder(Application application) {
    // Together with the process id, this counter makes each folder name unique, both across test
    // processes running at once and across tests in one process.
    static int made = 0;
    folder_ =
        fs::temp_directory_path() / (L"tessivar-exe-" + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(++made));
    fs::create_directories(folder_ / L"data");
    const fs::path built = test_support::testProgramFolder();
    for (const wchar_t* file : {L"tessivar.exe", L"engine.dll", L"window_manager.dll",
                                L"file_selector.dll", L"screen_retriever.dll"}) {
      // copy_file throws if a file is missing from the build folder, so the test fails at set-up.
      fs::copy_file(built / file, folder_ / file);
    }
    if (application == Application::probe) {
      fs::copy_file(built / test_support::kHostProbeApp, folder_ / L"data" / L"app.so");
    } else if (application == Application::product) {
      fs::copy_file(built / L"data" / L"app.so", folder_ / L"data" / L"app.so");
    }
  }
  ~ProgramFolder() {
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path exe() const { return folder_ / L"tessivar.exe"; }

 private:
  fs::path folder_;
};

// tessivar.exe started with `arguments`, from another current folder than its
// own; the process is ended when the object goes, if it still runs.
class RunningProgram {
 public:
  RunningProgram(const ProgramFolder& folder, const std::wstring& arguments) {
    // The exe path is quoted so that a temp folder with spaces stays one argument; CreateProcessW
    // may write into the command line, hence the non-const buffer from data().
    std::wstring commandLine = L"\"" + folder.exe().wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Starting in the temp folder rather than the program folder shows that the exe finds
    // data\app.so beside itself, not in the current folder.
    const std::wstring elsewhere = fs::temp_directory_path().wstring();
    started_ = CreateProcessW(folder.exe().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, elsewhere.c_str(), &startup, &process_) != 0;
  }
  ~RunningProgram() {
    if (started_) {
      // A zero timeout only checks the state; a process still running is ended with exit code 99,
      // so no test leaves one behind.
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  bool started() const { return started_; }

  // The process's top-level window of the host's class, or null.
  HWND hostWindow() const {
    struct Search {
      DWORD processId;
      HWND found;
    } search{process_.dwProcessId, nullptr};
    // EnumWindows visits top-level windows only; the callback matches both owner process and class
    // name, and returns FALSE to stop at the first match.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          wchar_t name[64] = {};
          GetClassNameW(window, name, 64);
          if (owner == s->processId && std::wstring(name) == L"HOST_WIN32_WINDOW") {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  bool ended() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }

  // The exit code once the process has ended within the time limit.
  std::optional<DWORD> exitCode(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    // A zero limit only checks; std::nullopt means still running, which EXPECT_EQ against an exit
    // code reports as a mismatch.
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

class TessivarExeTest : public ::testing::Test {
 protected:
  // Each test gets its own HostProbeLog, read through lines() and linesStartingWith().
  HostProbeLog log;
};

TEST_F(TessivarExeTest, WithoutTheApplicationLibraryItEndsWithExitCode1AndShowsNoWindow) {
  ProgramFolder folder(ProgramFolder::Application::none);
  RunningProgram program(folder, L"");
  ASSERT_TRUE(program.started());
  bool shown = false;
  // Visibility is sampled on every poll until the process ends, so a window shown only briefly
  // still counts.
  waitFor([&] {
    HWND window = program.hostWindow();
    shown = shown || (window != nullptr && IsWindowVisible(window));
    return program.ended();
  });
  EXPECT_EQ(program.exitCode(), 1u);
  EXPECT_FALSE(shown);
}

TEST_F(TessivarExeTest, ClosingTheWindowEndsItWithExitCode0) {
  ProgramFolder folder(ProgramFolder::Application::probe);
  RunningProgram program(folder, L"");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(waitFor([&] {
    HWND window = program.hostWindow();
    return window != nullptr && IsWindowVisible(window);
  }));
  PostMessageW(program.hostWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(program.exitCode(), 0u);
}

// Registers the plugins once, in order, before the view is embedded and the
// window shown; shows the window once, after the first frame; every plugin
// answers on its channel.
TEST_F(TessivarExeTest, RegistersTheSixPluginsInOrderBeforeEmbeddingAndShowsAfterTheFirstFrame) {
  ProgramFolder folder(ProgramFolder::Application::probe);
  RunningProgram program(folder, L"");
  ASSERT_TRUE(program.started());
  // Six reply lines, one per plugin channel, show that every plugin was registered and answers.
  ASSERT_TRUE(waitFor([&] { return log.linesStartingWith("reply ").size() == 6; }))
      << "every plugin channel answers";
  ASSERT_TRUE(waitFor([&] { return !log.linesStartingWith("shown").empty(); }));

  // parented=0 visible=0 on each registrar line: every plugin was registered before the view had a
  // parent and while the window was hidden.
  EXPECT_EQ(log.linesStartingWith("registrar "),
            (std::vector<std::string>{
                "registrar CloudFirestorePluginCApi parented=0 visible=0",
                "registrar tessivar_file_dialog_plugin parented=0 visible=0",
                "registrar FirebaseAuthPluginCApi parented=0 visible=0",
                "registrar FirebaseCorePluginCApi parented=0 visible=0",
                "registrar tessivar_screen_info_plugin parented=0 visible=0",
                "registrar tessivar_window_manager_plugin parented=0 visible=0",
            }));
  for (const std::string& reply : log.linesStartingWith("reply ")) {
    EXPECT_EQ(reply.find("channel-not-found"), std::string::npos) << reply;
  }

  PostMessageW(program.hostWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(program.exitCode(), 0u);
  std::vector<std::string> order;
  for (const std::string& line : log.lines()) {
    if (line.rfind("registrar ", 0) == 0 || line.rfind("frame ", 0) == 0 ||
        line.rfind("shown", 0) == 0) {
      // Keeps the word before the first space: "shown frames=1" becomes "shown", and a line with
      // no space stays whole because find gives npos.
      order.push_back(line.substr(0, line.find(' ')));
    }
  }
  // Exactly one frame line before shown: the window appears after the first frame, not before it.
  EXPECT_EQ(order, (std::vector<std::string>{"registrar", "registrar", "registrar", "registrar",
                                             "registrar", "registrar", "frame", "shown"}));
  EXPECT_EQ(log.linesStartingWith("shown"), (std::vector<std::string>{"shown frames=1"}));
}

// The product's own application library: its start-up reaches the window
// manager through the plugins the exe registered.
TEST_F(TessivarExeTest, TheApplicationSetsItsTitleThroughTheRegisteredPlugins) {
  ProgramFolder folder(ProgramFolder::Application::product);
  RunningProgram program(folder, L"");
  ASSERT_TRUE(program.started());
  const auto title = [&] {
    wchar_t text[128] = {};
    // With no host window yet, hostWindow gives null and the zero-filled buffer reads as an empty
    // title, so the wait keeps polling.
    GetWindowTextW(program.hostWindow(), text, 128);
    return std::wstring(text);
  };
  EXPECT_TRUE(waitFor([&] { return title() == L"Tessivar V2.1.0 (14)"; }));
  HWND window = program.hostWindow();
  EXPECT_TRUE(IsWindowVisible(window));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.exitCode(), 0u);
}

struct ArgumentsCase {
  const char* name;
  std::wstring commandLine;
  // One entry per argument, in order; the program's own path is not among them, as the "none" case
  // shows.
  std::vector<std::string> expected;  // "arg:" lines, bytes in hexadecimal
};

class TessivarExeArguments : public TessivarExeTest,
                             public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(TessivarExeArguments, ReachTheApplicationAsUtf8Texts) {
  ProgramFolder folder(ProgramFolder::Application::probe);
  RunningProgram program(folder, GetParam().commandLine);
  ASSERT_TRUE(program.started());
  // Waits for the first frame line, then compares every arg: line logged up to that point.
  ASSERT_TRUE(waitFor([&] { return !log.linesStartingWith("frame ").empty(); }));
  EXPECT_EQ(log.linesStartingWith("arg:"), GetParam().expected);
  PostMessageW(program.hostWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(program.exitCode(), 0u);
}

// "b c" arrives as one argument with its space (622063), "" as an empty one, é as its two UTF-8
// bytes, and the lone surrogate 0xd800 as an empty argument between x and y.
INSTANTIATE_TEST_SUITE_P(
    Table, TessivarExeArguments,
    ::testing::Values(
        ArgumentsCase{"quoted_and_empty", L"a \"b c\" \"\"", {"arg:61", "arg:622063", "arg:"}},
        ArgumentsCase{"none", L"", {}}, ArgumentsCase{"e_acute", L"\u00e9", {"arg:c3a9"}},
        ArgumentsCase{"unpaired_surrogate",
                      std::wstring(L"x ") + wchar_t(0xd800) + L" y",
                      {"arg:78", "arg:", "arg:79"}}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tessivar::host
