#include "platform/plugins/firebase_auth/native/credential_store.h"

namespace tessivar::plugins {

// No system store to trust here: the user is kept for the process's life only.
std::unique_ptr<CredentialStore> makeSystemCredentialStore() {
  return std::make_unique<MemoryCredentialStore>();
}

}  // namespace tessivar::plugins
