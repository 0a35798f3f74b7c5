/*
 * Builds each cloud plugin on the heap and never frees it, so its channel stays answered for the
 * rest of the process, and makes one process-wide cloud context on first call. Each register
 * function forwards to its plugin's constructor: the core plugin takes only the app registry, the
 * authentication plugin takes the whole context, and the database plugin also takes the default
 * listen options.
 */
#include "platform/plugins/native/plugin_registration.h"

#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/cloud_options.h"
#include "platform/plugins/cloud_firestore/native/firestore_plugin.h"
#include "platform/plugins/firebase_auth/native/auth_plugin.h"
#include "platform/plugins/firebase_core/native/core_plugin.h"

namespace tessivar::plugins {
namespace {

// Never destroyed, on purpose (see the header): a destructor at exit would
// reach a messenger that is already closed.
template <typename Plugin, typename... Arguments>
void keepForTheProcess(Arguments&&... arguments) {
  new Plugin(std::forward<Arguments>(arguments)...);
}

}  // namespace

void registerCorePlugin(TessivarMessenger* messenger, CloudContext& cloud) {
  keepForTheProcess<CorePlugin>(messenger, cloud.apps());
}

void registerAuthPlugin(TessivarMessenger* messenger, CloudContext& cloud) {
  keepForTheProcess<AuthPlugin>(messenger, cloud);
}

void registerFirestorePlugin(TessivarMessenger* messenger, CloudContext& cloud) {
  keepForTheProcess<FirestorePlugin>(messenger, cloud, cloud::defaultListenOptions());
}

CloudContext& processCloudContext() {
  // Function-local statics are made once, in this order, on the first call, because the transport
  // needs the loop and the context needs all three; each is released from its owner so no
  // destructor runs at exit.
  static runtime::EventLoop& loop = *runtime::makeEventLoop().release();
  static cloud::HttpTransport& transport = *cloud::makeHttpTransport(loop).release();
  static CredentialStore& credentials = *makeSystemCredentialStore().release();
  static CloudContext& context = *new CloudContext(
      loop, transport,
      CloudEndpoints{std::string(cloud::kSignInBase), std::string(cloud::kRefreshBase),
                     std::string(cloud::kFirestoreBase)},
      credentials);
  return context;
}

}  // namespace tessivar::plugins
