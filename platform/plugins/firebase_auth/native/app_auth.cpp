/*
 * Holds one app's signed-in user on the native side, together with the AuthSession that keeps its
 * tokens fresh and the refresh token mirrored in the credential store under credentialName. The
 * constructor restores a kept user and starts a session from only its refresh token. signIn goes
 * through the identity client and adopt, which drops the old user, starts a new session and stores
 * the new token. Session callbacks store refreshed tokens and, on a refresh error, drop the user
 * and erase the store entry. alive_ is a shared flag whose weak copies let callbacks that outlive
 * the object notice this and do nothing.
 */
#include "platform/plugins/firebase_auth/native/app_auth.h"

#include <nlohmann/json.hpp>

namespace tessivar::plugins {
namespace {

// The reason given to observers when the user leaves by sign-out or is replaced by another
// sign-in.
constexpr const char* kSignedOut = "The signed-in user signed out";

// The account text that names the user in the store; the tokens are not in it.
std::string accountText(const AuthUser& user) {
  return nlohmann::json{{"uid", user.uid}, {"email", user.email}}.dump();
}

// Parsing with exceptions off turns corrupt text into a discarded value rather than an object, so
// it gives none instead of throwing.
std::optional<AuthUser> userFromAccount(const std::string& account) {
  nlohmann::json json = nlohmann::json::parse(account, nullptr, false);
  if (!json.is_object()) {
    return std::nullopt;
  }
  try {
    return auth_channel::decodeUser(json);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

AppAuth::AppAuth(const NativeApp& app, runtime::EventLoop& loop, cloud::HttpTransport& transport,
                 const std::string& signInBase, const std::string& refreshBase,
                 CredentialStore& credentials)
    : loop_(loop),
      identity_(transport, cloud::IdentityEndpoints{signInBase, refreshBase, app.options.apiKey}),
      credentials_(credentials),
      credentialName_(credentialName(app)) {
  std::optional<Credential> kept = credentials_.read(credentialName_);
  // An entry without a secret cannot restore a session, so it is ignored and left in the store.
  if (!kept || kept->secret.empty()) {
    return;
  }
  std::optional<AuthUser> user = userFromAccount(kept->account);
  if (!user) {
    credentials_.remove(credentialName_);  // unreadable: sign in again
    return;
  }
  user_ = user;
  // Recorded as already stored, so the first refresh callback does not write the same token back.
  storedRefreshToken_ = kept->secret;
  // No ID token yet: the session refreshes before the first request.
  startSession(cloud::Tokens{user->uid, user->email, "", kept->secret, {}});
}

AppAuth::~AppAuth() = default;

std::string AppAuth::credentialName(const NativeApp& app) {
  // For example, project "demo" and app "[DEFAULT]" give "firebase_auth/demo/[DEFAULT]".
  return "firebase_auth/" + app.options.projectId + "/" + app.name;
}

std::optional<AuthUser> AppAuth::currentUser() const {
  return user_;
}

void AppAuth::signIn(const std::string& email, const std::string& password, SignInCompletion done) {
  identity_.signInWithPassword(email, password,
                               [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](
                                   cloud::Result<cloud::Tokens, cloud::AuthError> result) {
                                 // When the AppAuth is gone, `this` would dangle, so the
                                 // completion is dropped without being called.
                                 if (alive.expired()) {
                                   return;
                                 }
                                 if (!result.ok()) {
                                   done(result.error());
                                   return;
                                 }
                                 adopt(result.value());
                                 // adopt has just set user_, so dereferencing it is valid here.
                                 done(*user_);
                               });
}

void AppAuth::adopt(const cloud::Tokens& tokens) {
  // Dropping the previous user first runs its observers and releases its session before the new
  // one starts. It also clears storedRefreshToken_, so the new token is written even if it equals
  // the old one.
  dropUser(kSignedOut);
  user_ = AuthUser{tokens.uid, tokens.email};
  startSession(tokens);
  storeRefreshToken(tokens.refreshToken);
}

void AppAuth::startSession(const cloud::Tokens& tokens) {
  session_ = std::make_shared<cloud::AuthSession>(identity_, loop_, tokens);
  // Weak, so neither a replaced session nor a later one at its address is
  // taken for the current one.
  std::weak_ptr<cloud::AuthSession> session = session_;
  auto alive = std::weak_ptr<bool>(alive_);
  auto isCurrent = [this, alive, session] {
    // Compares against the live session_: after dropUser or a new sign-in the two differ, so
    // callbacks from an old session do nothing.
    return !alive.expired() && session_ && session_ == session.lock();
  };
  session_->observe(
      [this, isCurrent](const cloud::Tokens& refreshed) {
        if (isCurrent()) {
          storeRefreshToken(refreshed.refreshToken);
        }
      },
      [this, isCurrent](const cloud::AuthError& error) {
        // Later, from the loop: the session is still inside its own callback.
        loop_.post([this, isCurrent, reason = error.toString()] {
          if (isCurrent()) {
            dropUser(reason);
            // Erased so that the next run does not restore a user whose refresh the server
            // refused.
            credentials_.remove(credentialName_);
          }
        });
      });
}

// Only a token the store does not hold yet is written.
void AppAuth::storeRefreshToken(const std::string& refreshToken) {
  // Nothing is written when no user is signed in, when the token is empty, or when the token is
  // unchanged.
  if (!user_ || refreshToken.empty() || refreshToken == storedRefreshToken_) {
    return;
  }
  credentials_.write(credentialName_, {accountText(*user_), refreshToken});
  // Set whatever write returns; only a different token later causes another write.
  storedRefreshToken_ = refreshToken;
}

void AppAuth::signOut() {
  // The user is dropped first so observers run, and then the kept entry is erased so the next run
  // starts signed out.
  dropUser(kSignedOut);
  credentials_.remove(credentialName_);
}

void AppAuth::dropUser(const std::string& reason) {
  // Cleared even when no user is signed in, so any later token is treated as new.
  storedRefreshToken_.clear();
  if (!user_) {
    return;
  }
  // Observers run while user_ and session_ still hold the leaving user.
  for (const auto& observer : userGoneObservers_) {
    observer(reason);
  }
  user_.reset();
  session_.reset();
}

void AppAuth::onUserGone(std::function<void(const std::string& reason)> observer) {
  // Observers are kept for the object's whole life and cannot be removed.
  userGoneObservers_.push_back(std::move(observer));
}

}  // namespace tessivar::plugins
