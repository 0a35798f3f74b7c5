// An application library for the host's tests, run by engine.dll in place of
// data\app.so. It appends what it sees to the file named by the environment
// variable TESSIVAR_HOST_PROBE_LOG, one event a line:
//   arg:<hex bytes>                        each argument, at the entry
//   registrar <name> parented=0|1 visible=0|1
//                                          each registrar the host asks for,
//                                          with the view's parent being the
//                                          host window and the host window
//                                          visible at that moment
//   frame <n>                              each frame drawn
//   shown frames=<n>                       the host window is being shown
//   reply <channel> ok|<error code>        the six plugin channels, asked
//                                          an unknown method at the first frame
//   fonts <n>                              each font reload
//   shutdown                               the engine ended the application
// Argument "--claim=<message>" makes it handle that top-level message with
// the result 77.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/tests/hex_bytes.h"
#include "host/tests/import_patch.h"
#include "platform/engine/app_entry_api.h"
#include "platform/engine/engine_api.h"

namespace {

constexpr LRESULT kClaimedResult = 77;

void logLine(const std::string& line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TESSIVAR_HOST_PROBE_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return;
  }
  if (std::FILE* file = _wfopen(path, L"ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

HWND hostWindowOfThisThread() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM result) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) == L"HOST_WIN32_WINDOW") {
          *reinterpret_cast<HWND*>(result) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Watches the host's requests for registrars.
using GetRegistrarFunction = TsvPluginRegistrar* (*)(TsvEngine*, const char*);
GetRegistrarFunction originalGetRegistrar = nullptr;

TsvPluginRegistrar* watchedGetRegistrar(TsvEngine* engine, const char* name) {
  TsvPluginRegistrar* registrar = originalGetRegistrar(engine, name);
  HWND view = TsvViewGetHwnd(TsvPluginRegistrarGetView(registrar));
  HWND host = hostWindowOfThisThread();
  logLine("registrar " + std::string(name) +
          " parented=" + (host != nullptr && GetParent(view) == host ? "1" : "0") +
          " visible=" + (host != nullptr && IsWindowVisible(host) ? "1" : "0"));
  return registrar;
}

// While a probe lives; the import is restored before the library goes.
int liveProbes = 0;

void watchRegistrarRequests() {
  if (liveProbes++ == 0) {
    originalGetRegistrar =
        reinterpret_cast<GetRegistrarFunction>(tessivar::host::test_support::PatchImport(
            GetModuleHandleW(nullptr), "engine.dll", "TsvEngineGetPluginRegistrar",
            reinterpret_cast<void*>(&watchedGetRegistrar)));
  }
}

void stopWatchingRegistrarRequests() {
  if (--liveProbes == 0 && originalGetRegistrar != nullptr) {
    tessivar::host::test_support::PatchImport(GetModuleHandleW(nullptr), "engine.dll",
                                              "TsvEngineGetPluginRegistrar",
                                              reinterpret_cast<void*>(originalGetRegistrar));
    originalGetRegistrar = nullptr;
  }
}

const char* const kPluginChannels[] = {"tessivar/cloud_firestore",  "tessivar/file_selector",
                                       "tessivar/firebase_auth",    "tessivar/firebase_core",
                                       "tessivar/screen_retriever", "tessivar/window_manager"};

void logReply(void* channel, const TessivarMessengerReply* reply) {
  logLine("reply " + std::string(static_cast<const char*>(channel)) + " " +
          (reply->is_error ? reply->error_code : "ok"));
}

struct Probe {
  const TsvEngineServices* services = nullptr;
  std::set<UINT> claimed;
  int frames = 0;
  int fonts = 0;
};

Probe* probeOf(void* app) {
  return static_cast<Probe*>(app);
}

int topLevelMessage(void* app, HWND, UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
  Probe* probe = probeOf(app);
  if (message == WM_SHOWWINDOW && wparam) {
    logLine("shown frames=" + std::to_string(probe->frames));
  }
  if (probe->claimed.count(message) == 0) {
    return 0;
  }
  *result = kClaimedResult;
  return 1;
}

void redraw(void* app) {
  Probe* probe = probeOf(app);
  logLine("frame " + std::to_string(++probe->frames));
  if (probe->frames == 1) {
    for (const char* channel : kPluginChannels) {
      static const char kMessage[] = R"({"method":"hostProbeUnknownMethod"})";
      tessivar_messenger_send(probe->services->messenger, channel, kMessage, sizeof(kMessage) - 1,
                              logReply, const_cast<char*>(channel));
    }
  }
  probe->services->frame_drawn(probe->services->engine);
}

void fontsChanged(void* app) {
  logLine("fonts " + std::to_string(++probeOf(app)->fonts));
}

void shutdown(void* app) {
  logLine("shutdown");
  delete probeOf(app);
  stopWatchingRegistrarRequests();
}

}  // namespace

extern "C" __declspec(dllexport) int tessivar_app_main(const TsvEngineServices* services,
                                                       TsvAppHooks* hooks) {
  watchRegistrarRequests();
  auto* probe = new Probe;
  probe->services = services;
  for (int i = 0; i < services->argument_count; ++i) {
    const std::string argument = services->arguments[i];
    logLine("arg:" + tessivar::host::test_support::hexBytes(argument));
    if (argument.rfind("--claim=", 0) == 0) {
      probe->claimed.insert(static_cast<UINT>(std::strtoul(argument.c_str() + 8, nullptr, 10)));
    }
  }
  hooks->app = probe;
  hooks->top_level_message = topLevelMessage;
  hooks->redraw = redraw;
  hooks->fonts_changed = fontsChanged;
  hooks->shutdown = shutdown;
  return 0;
}
