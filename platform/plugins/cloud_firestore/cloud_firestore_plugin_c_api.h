/* The native side of the cloud database as the host registers it: its
 * registrar name and its registration entry. */
#pragma once

#include "platform/plugins/native/registrar_name.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TsvPluginRegistrar TsvPluginRegistrar;

#define CLOUD_FIRESTORE_PLUGIN_REGISTRAR_NAME "CloudFirestorePluginCApi"
TESSIVAR_CHECK_REGISTRAR_NAME(CLOUD_FIRESTORE_PLUGIN_REGISTRAR_NAME);

/* Puts the plugin on the registrar's messenger for the life of the process. */
void CloudFirestorePluginCApiRegisterWithRegistrar(TsvPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
