// The registration entries the host calls with the engine's registrars. No
// exception leaves them: a plugin that cannot be put on the messenger is
// missing, and the app side's calls to it are answered "channel-not-found".
#include "platform/engine/engine_api.h"
#include "platform/plugins/cloud_firestore/cloud_firestore_plugin_c_api.h"
#include "platform/plugins/firebase_auth/firebase_auth_plugin_c_api.h"
#include "platform/plugins/firebase_core/firebase_core_plugin_c_api.h"
#include "platform/plugins/native/plugin_registration.h"

namespace {

using RegisterOnMessenger = void (*)(TessivarMessenger*, tessivar::plugins::CloudContext&);

void registerWith(TsvPluginRegistrar* registrar, RegisterOnMessenger registerPlugin) noexcept {
  TessivarMessenger* messenger = TsvPluginRegistrarGetMessenger(registrar);
  if (messenger == nullptr) {
    return;
  }
  try {
    registerPlugin(messenger, tessivar::plugins::processCloudContext());
  } catch (...) {
    // Nobody to tell here; see above.
  }
}

}  // namespace

extern "C" void FirebaseCorePluginCApiRegisterWithRegistrar(TsvPluginRegistrar* registrar) {
  registerWith(registrar, &tessivar::plugins::registerCorePlugin);
}

extern "C" void FirebaseAuthPluginCApiRegisterWithRegistrar(TsvPluginRegistrar* registrar) {
  registerWith(registrar, &tessivar::plugins::registerAuthPlugin);
}

extern "C" void CloudFirestorePluginCApiRegisterWithRegistrar(TsvPluginRegistrar* registrar) {
  registerWith(registrar, &tessivar::plugins::registerFirestorePlugin);
}
