/* window_manager.dll: the native side of the window manager. The host calls
 * the registration entry once per engine with the registrar named
 * "tessivar_window_manager_plugin"; the plugin then answers the channel
 * "tessivar/window_manager" until the engine's messenger closes. */
#pragma once

#include "platform/engine/engine_api.h"
#include "platform/plugins/dll_win32/plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

TESSIVAR_PLUGIN_EXPORT void TessivarWindowManagerRegisterWithRegistrar(
    TsvPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
