// tessivar.exe: prepares the process for the UI engine, opens the engine host
// window and runs the message loop until the window is closed.
#include <windows.h>

#include "host/com_apartment.h"
#include "host/command_line.h"
#include "host/console.h"
#include "host/engine_host_window.h"
#include "host/engine_project.h"
#include "host/message_loop.h"

namespace {

constexpr int kExitClosed = 0;
constexpr int kExitFailed = 1;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace tessivar::host;
  AttachDiagnosticConsole();
  // Declared first, so COM goes only after the window and the engine.
  ComApartment com;
  EngineProject project = EngineProject::fromApplicationFolder(L"data");
  project.arguments = CollectCommandLineArguments();

  EngineHostWindow window(project);
  if (!window.CreateNativeWindow(L"tessivar", {10, 10}, {1280, 720})) {
    return kExitFailed;
  }
  window.SetQuitWhenClosed(true);
  return RunMessageLoop() ? kExitClosed : kExitFailed;
}
