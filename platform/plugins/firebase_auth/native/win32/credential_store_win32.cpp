// The Credential Manager as the credential store: one generic credential per
// name, the account as its user name and the secret as its blob, kept for
// this user on this machine (CRED_PERSIST_LOCAL_MACHINE: not roamed).
#include <windows.h>

#include <wincred.h>  // after windows.h, which it needs

#include <memory>
#include <string>

#include "platform/plugins/firebase_auth/native/credential_store.h"

namespace tessivar::plugins {
namespace {

// Prefixes every target, so "firebase_auth/demo/[DEFAULT]" becomes
// L"Tessivar/firebase_auth/demo/[DEFAULT]".
constexpr const wchar_t* kTargetPrefix = L"Tessivar/";

// Works in two passes: the first call without a buffer returns the UTF-16 length, and the second
// fills a string of exactly that size. The size is passed explicitly, so no terminator is counted.
std::wstring widen(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Null or empty input gives an empty string without calling the conversion.
std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') {
    return {};
  }
  // With -1 as the length, the conversion runs up to and includes the terminating zero in its
  // count.
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(length - 1));  // without the terminating zero
  return utf8;
}

// Lets unique_ptr free what CredReadW allocated, using CredFree on every return path.
struct CredFreeDeleter {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};
using OwnedCredential = std::unique_ptr<CREDENTIALW, CredFreeDeleter>;

class WindowsCredentialStore : public CredentialStore {
 public:
  std::optional<Credential> read(const std::string& name) override {
    std::wstring target = kTargetPrefix + widen(name);
    CREDENTIALW* raw = nullptr;
    // Any failure, including no credential under that target, gives none, as the store interface
    // requires.
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      return std::nullopt;
    }
    OwnedCredential credential(raw);
    Credential result;
    result.account = narrow(credential->UserName);
    // The blob is copied byte for byte rather than as text, so the secret comes back exactly as it
    // was written.
    result.secret.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                         credential->CredentialBlobSize);
    return result;
  }

  bool write(const std::string& name, const Credential& credential) override {
    std::wstring target = kTargetPrefix + widen(name);
    std::wstring account = widen(credential.account);
    // A local copy, because CredentialBlob takes a non-const pointer and this copy is wiped after
    // the write.
    std::string secret = credential.secret;
    CREDENTIALW entry{};
    entry.Type = CRED_TYPE_GENERIC;
    entry.TargetName = target.data();
    entry.UserName = account.data();
    entry.CredentialBlobSize = static_cast<DWORD>(secret.size());
    entry.CredentialBlob = reinterpret_cast<BYTE*>(secret.data());
    entry.Persist = CRED_PERSIST_LOCAL_MACHINE;
    bool written = CredWriteW(&entry, 0) != FALSE;
    // Wiped whether or not the write succeeded.
    SecureZeroMemory(secret.data(), secret.size());
    return written;
  }

  void remove(const std::string& name) override {
    std::wstring target = kTargetPrefix + widen(name);
    // The result is ignored: removing an absent credential is not an error for the store's
    // callers.
    CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> makeSystemCredentialStore() {
  return std::make_unique<WindowsCredentialStore>();
}

}  // namespace tessivar::plugins
