/*
 * Holds one signed-in user's tokens and the time at which the ID token counts as spent. idToken
 * and refreshAfterRejection either answer at once with the stored token or queue their completion.
 * Only the first queued completion starts a refresh through the identity client, and later callers
 * join the queue. The answer updates the tokens, notifies the observer, and completes every queued
 * caller with one shared outcome.
 */
#include "platform/cloud/auth_session.h"

#include <algorithm>

namespace tessivar::cloud {

AuthSession::AuthSession(IdentityClient& identity, runtime::EventLoop& loop, Tokens signedIn,
                         std::chrono::seconds refreshMargin)
    : identity_(identity), loop_(loop), refreshMargin_(refreshMargin) {
  // The email is set only here; adopt leaves it unchanged on refresh.
  email_ = signedIn.email;
  adopt(signedIn);
}

void AuthSession::adopt(const Tokens& tokens) {
  uid_ = tokens.uid;
  idToken_ = tokens.idToken;
  refreshToken_ = tokens.refreshToken;
  const std::chrono::milliseconds lifetime = tokens.expiresIn;
  // With a 3600 s token and a 300 s margin, min(300 s, 900 s) gives a refresh at now + 3300 s. A
  // 600 s token gives min(300 s, 150 s), so the refresh comes at now + 450 s.
  const std::chrono::milliseconds margin =
      std::min<std::chrono::milliseconds>(refreshMargin_, lifetime / 4);
  refreshAt_ = loop_.now() + lifetime - margin;
}

void AuthSession::idToken(TokenCompletion done) {
  if (waiting_.empty() && loop_.now() < refreshAt_) {
    done(idToken_);
    return;
  }
  startRefresh(std::move(done));
}

void AuthSession::refreshAfterRejection(const std::string& rejectedToken, TokenCompletion done) {
  // A stored token that differs from the rejected one has already replaced it.
  if (waiting_.empty() && rejectedToken != idToken_) {
    done(idToken_);  // already refreshed since that request went out
    return;
  }
  startRefresh(std::move(done));
}

void AuthSession::observe(std::function<void(const Tokens&)> onRefreshed,
                          std::function<void(const AuthError&)> onSignInEnded) {
  onRefreshed_ = std::move(onRefreshed);
  onSignInEnded_ = std::move(onSignInEnded);
}

void AuthSession::startRefresh(TokenCompletion done) {
  waiting_.push_back(std::move(done));
  if (waiting_.size() > 1)
    return;
  identity_.refresh(refreshToken_,
                    [this, alive = std::weak_ptr<bool>(alive_)](Result<Tokens, AuthError> result) {
                      // alive_ dies with the session, so a late answer touches no freed member.
                      if (alive.expired())
                        return;
                      if (result.ok()) {
                        adopt(result.value());
                        if (onRefreshed_)
                          onRefreshed_(result.value());
                      }
                      Result<std::string, AuthError> outcome =
                          result.ok() ? Result<std::string, AuthError>(idToken_)
                                      : Result<std::string, AuthError>(result.error());
                      std::vector<TokenCompletion> waiting;
                      // After the swap, waiting_ is empty, so a waiter that asks again starts a
                      // new refresh instead of joining this finished one.
                      waiting.swap(waiting_);
                      // A waiter may end the session; nothing of it is used below.
                      auto signInEnded = onSignInEnded_;
                      for (auto& waiter : waiting)
                        waiter(outcome);
                      // Only permanent failures end the sign-in; passing ones reach just the
                      // waiters.
                      if (!result.ok() && result.error().permanent && signInEnded)
                        signInEnded(result.error());
                    });
}

}  // namespace tessivar::cloud
