// Where the authentication keeps the signed-in user between runs: one
// credential per name, an account text that may be shown and a secret that
// must never be written anywhere in the clear. On Windows that is the
// Credential Manager; tests use the in-memory store.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessivar::plugins {

struct Credential {
  std::string account;
  std::string secret;
  bool operator==(const Credential&) const = default;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // None when nothing is stored under `name` or it cannot be read.
  virtual std::optional<Credential> read(const std::string& name) = 0;
  // Replaces what is stored under `name`; false when it could not be stored.
  virtual bool write(const std::string& name, const Credential& credential) = 0;
  // Removing a name that holds nothing is not an error.
  virtual void remove(const std::string& name) = 0;
};

// Lives as long as the object: what a test's "restart" keeps when it hands the
// same store to a new plugin, and what a build without a system store gets
// (nothing kept across runs rather than a secret in a plain file).
class MemoryCredentialStore : public CredentialStore {
 public:
  std::optional<Credential> read(const std::string& name) override;
  bool write(const std::string& name, const Credential& credential) override;
  void remove(const std::string& name) override;

 private:
  std::map<std::string, Credential> credentials_;
};

// The system's store: the Credential Manager on Windows, an in-memory store
// elsewhere.
std::unique_ptr<CredentialStore> makeSystemCredentialStore();

}  // namespace tessivar::plugins
