// The signed-in user's tokens: hands out an ID token that is still valid,
// refreshing it a few minutes before it expires or when the server refused
// it. Lives on the loop's thread. No token ever goes to a log.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloud/identity_client.h"
#include "platform/runtime/event_loop.h"

namespace tessivar::cloud {

class AuthSession {
 public:
  using TokenCompletion = std::function<void(Result<std::string, AuthError>)>;

  // The client and the loop must outlive the session. `refreshMargin`: how
  // long before expiry the token counts as spent; for a token that lives less
  // than four margins, a quarter of its lifetime, so a short-lived token is
  // still used for most of its life instead of refreshed before every
  // request.
  AuthSession(IdentityClient& identity, runtime::EventLoop& loop, Tokens signedIn,
              std::chrono::seconds refreshMargin = std::chrono::minutes(5));
  AuthSession(const AuthSession&) = delete;
  AuthSession& operator=(const AuthSession&) = delete;

  const std::string& uid() const { return uid_; }
  const std::string& email() const { return email_; }

  // The current ID token, refreshed first when it is about to expire.
  void idToken(TokenCompletion done);
  // When the current token counts as spent: idToken() refreshes from then
  // on. For streams that carry a token for longer than one request.
  runtime::Clock::time_point renewalDue() const { return refreshAt_; }
  // After the server refused `rejectedToken` (401): a fresh token. Callers that
  // meet the same refusal together share one refresh.
  void refreshAfterRejection(const std::string& rejectedToken, TokenCompletion done);

  // For the owner of the sign-in. `onRefreshed` runs after each refresh that
  // succeeded, before its waiters, with the tokens now in use (the server may
  // have issued a new refresh token). `onSignInEnded` runs after the waiters
  // of a refresh that failed for good (user disabled or deleted, refresh
  // token revoked): the user must sign in again. Either may be empty.
  void observe(std::function<void(const Tokens&)> onRefreshed,
               std::function<void(const AuthError&)> onSignInEnded);

 private:
  void startRefresh(TokenCompletion done);
  void adopt(const Tokens& tokens);

  IdentityClient& identity_;
  runtime::EventLoop& loop_;
  std::chrono::seconds refreshMargin_;
  std::string uid_;
  std::string email_;
  std::string idToken_;
  std::string refreshToken_;
  runtime::Clock::time_point refreshAt_;
  std::vector<TokenCompletion> waiting_;  // non-empty while a refresh runs
  std::function<void(const Tokens&)> onRefreshed_;
  std::function<void(const AuthError&)> onSignInEnded_;
  // Answers that arrive after the session is gone find this expired.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessivar::cloud
