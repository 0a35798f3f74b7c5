// The six native plugins, in the order the engine gets them: three linked
// into the executable, three imported from their DLLs.
#include "host/plugin_registration.h"

#include "platform/plugins/cloud_firestore/cloud_firestore_plugin_c_api.h"
#include "platform/plugins/file_selector/file_selector_channel.h"
#include "platform/plugins/file_selector/win32/file_selector_plugin.h"
#include "platform/plugins/firebase_auth/firebase_auth_plugin_c_api.h"
#include "platform/plugins/firebase_core/firebase_core_plugin_c_api.h"
#include "platform/plugins/screen_retriever/screen_retriever_channel.h"
#include "platform/plugins/screen_retriever/win32/screen_retriever_plugin.h"
#include "platform/plugins/window_manager/win32/window_manager_plugin.h"
#include "platform/plugins/window_manager/window_manager_channel.h"

namespace tessivar::host {
namespace {

struct PlatformPlugin {
  const char* registrarName;
  void (*registerWithRegistrar)(TsvPluginRegistrar*);
};

// Not constexpr: the imported entries' addresses are known only once the
// DLLs are loaded.
const PlatformPlugin kPlatformPlugins[] = {
    {CLOUD_FIRESTORE_PLUGIN_REGISTRAR_NAME, CloudFirestorePluginCApiRegisterWithRegistrar},
    {plugins::file_selector::kRegistrarName, TessivarFileSelectorRegisterWithRegistrar},
    {FIREBASE_AUTH_PLUGIN_REGISTRAR_NAME, FirebaseAuthPluginCApiRegisterWithRegistrar},
    {FIREBASE_CORE_PLUGIN_REGISTRAR_NAME, FirebaseCorePluginCApiRegisterWithRegistrar},
    {plugins::screen_retriever::kRegistrarName, TessivarScreenRetrieverRegisterWithRegistrar},
    {plugins::window_manager::kRegistrarName, TessivarWindowManagerRegisterWithRegistrar},
};

}  // namespace

void RegisterPlatformPlugins(TsvEngine* engine) {
  for (const PlatformPlugin& plugin : kPlatformPlugins) {
    plugin.registerWithRegistrar(TsvEngineGetPluginRegistrar(engine, plugin.registrarName));
  }
}

}  // namespace tessivar::host
