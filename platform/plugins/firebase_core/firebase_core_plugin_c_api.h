/* The native side of the app initialisation as the host registers it: its
 * registrar name and its registration entry. */
#pragma once

#include "platform/plugins/native/registrar_name.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TsvPluginRegistrar TsvPluginRegistrar;

#define FIREBASE_CORE_PLUGIN_REGISTRAR_NAME "FirebaseCorePluginCApi"
TESSIVAR_CHECK_REGISTRAR_NAME(FIREBASE_CORE_PLUGIN_REGISTRAR_NAME);

/* Puts the plugin on the registrar's messenger for the life of the process. */
void FirebaseCorePluginCApiRegisterWithRegistrar(TsvPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
