/*
 * Keeps credentials in a map for the object's lifetime. write always succeeds and replaces any
 * earlier value, read of an absent name gives none, and remove of an absent name does nothing.
 */
#include "platform/plugins/firebase_auth/native/credential_store.h"

namespace tessivar::plugins {

std::optional<Credential> MemoryCredentialStore::read(const std::string& name) {
  auto found = credentials_.find(name);
  if (found == credentials_.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool MemoryCredentialStore::write(const std::string& name, const Credential& credential) {
  credentials_[name] = credential;
  return true;
}

void MemoryCredentialStore::remove(const std::string& name) {
  credentials_.erase(name);
}

}  // namespace tessivar::plugins
