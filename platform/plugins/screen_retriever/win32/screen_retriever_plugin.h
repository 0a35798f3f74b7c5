/* screen_retriever.dll: the native side of the screen information. The host
 * calls the registration entry once per engine with the registrar named
 * "tessivar_screen_info_plugin"; the plugin then answers the channel
 * "tessivar/screen_retriever" until the engine's messenger closes. */
#pragma once

#include "platform/engine/engine_api.h"
#include "platform/plugins/dll_win32/plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

TESSIVAR_PLUGIN_EXPORT void TessivarScreenRetrieverRegisterWithRegistrar(
    TsvPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
