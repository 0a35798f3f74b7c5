/* The contract between engine.dll and the application library it loads. Plain
 * C: each module has its own copy of the C++ runtime, so only C types cross,
 * and neither side lets an exception out of these calls.
 *
 * The engine loads the library, looks up its entry (the project's entry-point
 * name, or TSV_APP_DEFAULT_ENTRY) and calls it once with the engine's
 * services. The entry fills in the hooks and returns 0, or returns nonzero
 * when the application cannot start (then the engine is not created). */
#pragma once

#include <stdint.h>
#include <windows.h>

#include "platform/engine/messenger_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSV_APP_DEFAULT_ENTRY "tessivar_app_main"

/* Provided by the engine; valid until the application's shutdown hook has
 * returned. Every call on the UI thread. */
typedef struct TsvEngineServices {
  void* engine;                 /* first argument of the calls below */
  HWND view;                    /* the engine's view: the application's controls go in here */
  const char* const* arguments; /* the project's UTF-8 arguments */
  int32_t argument_count;
  const wchar_t* assets_path;   /* absolute */
  const wchar_t* icu_data_path; /* absolute */
  /* The engine's messenger: the plugins' channels (see messenger_api.h).
   * Closed before the shutdown hook runs. */
  TessivarMessenger* messenger;
  /* The DPI of the monitor the view is on (96 when unknown). */
  UINT (*view_dpi)(void* engine);
  /* The application has drawn a frame: the engine runs its next-frame
   * callback (later, from its own message, never inside this call). */
  void (*frame_drawn)(void* engine);
} TsvEngineServices;

/* Filled in by the entry; any hook may stay NULL. Each gets `app` first. */
typedef struct TsvAppHooks {
  void* app;
  /* A message of the view window. Nonzero = handled, *result is its LRESULT. */
  int (*view_message)(void* app, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                      LRESULT* result);
  /* A message of the host's top-level window, offered before the host's own
   * handling. Nonzero = handled, *result is its LRESULT. */
  int (*top_level_message)(void* app, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                           LRESULT* result);
  void (*redraw)(void* app);          /* draw the view again, then frame_drawn */
  void (*fonts_changed)(void* app);   /* the installed fonts changed */
  void (*streams_changed)(void* app); /* the standard streams were reopened */
  void (*shutdown)(void* app);        /* last call: free everything */
} TsvAppHooks;

typedef int (*TsvAppEntry)(const TsvEngineServices* services, TsvAppHooks* hooks);

#ifdef __cplusplus
}
#endif
