// The authentication of one cloud app on the native side: the signed-in
// user and its tokens, kept across runs in the credential store (the refresh
// token as the secret, stored anew when the server issues another one), and
// forgotten there on sign-out or when the server refuses a refresh for good.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/auth_session.h"
#include "platform/cloud/identity_client.h"
#include "platform/plugins/firebase_auth/auth_channel.h"
#include "platform/plugins/firebase_auth/native/credential_store.h"
#include "platform/plugins/firebase_core/native/app_registry.h"

namespace tessivar::plugins {

class AppAuth {
 public:
  using SignInCompletion = std::function<void(cloud::Result<AuthUser, cloud::AuthError>)>;

  // Takes over the user that the store keeps for this app. Loop, transport
  // and store must outlive it.
  AppAuth(const NativeApp& app, runtime::EventLoop& loop, cloud::HttpTransport& transport,
          const std::string& signInBase, const std::string& refreshBase,
          CredentialStore& credentials);
  ~AppAuth();
  AppAuth(const AppAuth&) = delete;
  AppAuth& operator=(const AppAuth&) = delete;

  // Where the store keeps the user of `app`.
  static std::string credentialName(const NativeApp& app);

  std::optional<AuthUser> currentUser() const;

  // The signed-in user's tokens, for the requests made on its behalf; null
  // while nobody is signed in. A new sign-in makes a new session.
  std::shared_ptr<cloud::AuthSession> session() const { return session_; }

  // A new user replaces the current one only when the sign-in succeeded.
  void signIn(const std::string& email, const std::string& password, SignInCompletion done);
  void signOut();

  // Runs whenever the signed-in user goes (sign-out, another user's sign-in,
  // or a refresh the server refused for good), before its session is
  // released; `reason` is a sentence for people.
  void onUserGone(std::function<void(const std::string& reason)> observer);

 private:
  void adopt(const cloud::Tokens& tokens);
  void startSession(const cloud::Tokens& tokens);
  void storeRefreshToken(const std::string& refreshToken);
  void dropUser(const std::string& reason);

  runtime::EventLoop& loop_;
  cloud::IdentityClient identity_;
  CredentialStore& credentials_;
  std::string credentialName_;
  std::optional<AuthUser> user_;
  std::shared_ptr<cloud::AuthSession> session_;
  std::string storedRefreshToken_;
  std::vector<std::function<void(const std::string&)>> userGoneObservers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessivar::plugins
