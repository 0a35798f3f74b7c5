/* file_selector.dll: the native side of the file dialog. The host calls the
 * registration entry once per engine with the registrar named
 * "tessivar_file_dialog_plugin"; the plugin then answers the channel
 * "tessivar/file_selector" until the engine's messenger closes. */
#pragma once

#include "platform/engine/engine_api.h"
#include "platform/plugins/dll_win32/plugin_export.h"

#ifdef __cplusplus
extern "C" {
#endif

TESSIVAR_PLUGIN_EXPORT void TessivarFileSelectorRegisterWithRegistrar(
    TsvPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
