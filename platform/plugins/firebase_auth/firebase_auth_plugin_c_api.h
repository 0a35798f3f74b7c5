/* The native side of the authentication as the host registers it: its
 * registrar name and its registration entry. */
#pragma once

#include "platform/plugins/native/registrar_name.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TsvPluginRegistrar TsvPluginRegistrar;

#define FIREBASE_AUTH_PLUGIN_REGISTRAR_NAME "FirebaseAuthPluginCApi"
TESSIVAR_CHECK_REGISTRAR_NAME(FIREBASE_AUTH_PLUGIN_REGISTRAR_NAME);

/* Puts the plugin on the registrar's messenger for the life of the process. */
void FirebaseAuthPluginCApiRegisterWithRegistrar(TsvPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
