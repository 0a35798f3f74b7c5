/* The embedding API of engine.dll, called by the host. Plain C: only C types
 * cross the module boundary, and no exception leaves any of these calls.
 * Every call runs on the thread that created the view controller (the UI
 * thread that runs the host's message loop). */
#pragma once

#include <stdint.h>
#include <windows.h>

#include "platform/engine/messenger_api.h"

#ifdef TESSIVAR_ENGINE_BUILDING
#define TESSIVAR_ENGINE_API __declspec(dllexport)
#else
#define TESSIVAR_ENGINE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The name of the engine's asset folder inside the application folder. */
#define TSV_ENGINE_ASSETS_FOLDER_NAME L"engine_assets"

typedef struct TsvViewController TsvViewController;
typedef struct TsvEngine TsvEngine;
typedef struct TsvView TsvView;
typedef struct TsvPluginRegistrar TsvPluginRegistrar;

/* What the engine runs. Relative paths are resolved against the folder of the
 * running executable, not the current directory. The engine copies what it
 * needs; the project may be freed once creation has returned. */
typedef struct TsvEngineProject {
  const wchar_t* assets_path;      /* asset folder */
  const wchar_t* icu_data_path;    /* ICU data file */
  const wchar_t* app_library_path; /* application library (a DLL) */
  const char* entry_point;         /* exported entry; NULL or "" = the default entry */
  const char* const* arguments;    /* UTF-8 texts, handed to the entry */
  int32_t argument_count;
  int32_t option_a; /* reserved; 0 = the engine's default */
  int32_t option_b; /* reserved; 0 = the engine's default */
} TsvEngineProject;

/* Creates the view (a child window of the given client size in physical
 * pixels) and the engine, which loads the application library and runs its
 * entry. Returns NULL only when out of memory; a library that cannot be
 * loaded or run leaves the controller without an engine. */
TESSIVAR_ENGINE_API TsvViewController* TsvViewControllerCreate(int32_t width, int32_t height,
                                                               const TsvEngineProject* project);

/* Ends the engine (the application's shutdown hook runs) and the view; a
 * next-frame callback not yet run is dropped. NULL is ignored. */
TESSIVAR_ENGINE_API void TsvViewControllerDestroy(TsvViewController* controller);

/* Each may be NULL when its creation failed. */
TESSIVAR_ENGINE_API TsvEngine* TsvViewControllerGetEngine(TsvViewController* controller);
TESSIVAR_ENGINE_API TsvView* TsvViewControllerGetView(TsvViewController* controller);

TESSIVAR_ENGINE_API HWND TsvViewGetHwnd(TsvView* view);

/* Asks the application to draw its view again. */
TESSIVAR_ENGINE_API void TsvViewControllerForceRedraw(TsvViewController* controller);

/* Offers a message of the host's top-level window to the engine. Returns
 * nonzero when the engine handled it; then *result holds its LRESULT and the
 * host does nothing more with the message. */
TESSIVAR_ENGINE_API int TsvViewControllerHandleTopLevelMessage(TsvViewController* controller,
                                                               HWND window, UINT message,
                                                               WPARAM wparam, LPARAM lparam,
                                                               LRESULT* result);

/* The registrar through which the plugin of that name reaches the engine's
 * messenger and view. The same name gives the same registrar. */
TESSIVAR_ENGINE_API TsvPluginRegistrar* TsvEngineGetPluginRegistrar(TsvEngine* engine,
                                                                    const char* plugin_name);

/* Tells the application that the installed fonts changed. */
TESSIVAR_ENGINE_API void TsvEngineReloadSystemFonts(TsvEngine* engine);

/* Runs `callback(user_data)` once after the next frame the engine draws, on
 * the UI thread, and then drops it. A later call replaces a callback not yet
 * run; NULL clears it. */
typedef void (*TsvVoidCallback)(void* user_data);
TESSIVAR_ENGINE_API void TsvEngineSetNextFrameCallback(TsvEngine* engine, TsvVoidCallback callback,
                                                       void* user_data);

/* The monitor's DPI (96 = 100 %); 96 where Windows cannot tell. */
TESSIVAR_ENGINE_API UINT TsvGetDpiForMonitor(HMONITOR monitor);

/* After the host has (re)opened its standard streams, e.g. on a new console:
 * the engine and the running applications pick them up again. */
TESSIVAR_ENGINE_API void TsvResyncOutputStreams(void);

/* What a plugin reaches through its registrar. */
TESSIVAR_ENGINE_API TessivarMessenger* TsvPluginRegistrarGetMessenger(
    TsvPluginRegistrar* registrar);
TESSIVAR_ENGINE_API TsvView* TsvPluginRegistrarGetView(TsvPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
