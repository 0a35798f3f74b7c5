/*
 * Gives the process a console for diagnostics: the parent's if it has one, else, under a debugger,
 * a new one with the C streams reopened onto it.
 */
#include "host/console.h"

#include <windows.h>

#include <io.h>
#include <cstdio>
#include <iostream>

#include "platform/engine/engine_api.h"

namespace tessivar::host {

void AttachDiagnosticConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
    AttachDebugConsole();
  }
}

void AttachDebugConsole() {
  if (!AllocConsole()) {
    return;
  }
  FILE* reopened = nullptr;
  // If reopening stdout on the console fails, descriptor 1 is made a duplicate of stdout's
  // descriptor.
  if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0) {
    // The output stream's descriptor: the error stream's reopening failed.
    _dup2(_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio(true);
  TsvResyncOutputStreams();
}

}  // namespace tessivar::host
