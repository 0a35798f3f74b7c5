// The app side of the authentication of one cloud app: the current user at
// once, sign-in with e-mail and password, sign-out. Errors come as
// PluginError, whose text() is "[authentication/CODE] MESSAGE".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/plugins/firebase_auth/auth_channel.h"
#include "platform/plugins/firebase_core/cloud_app.h"
#include "platform/plugins/method_call.h"

namespace tessivar::plugins {

class FirebaseAuth {
 public:
  // Every instance of one app shares its current user.
  static FirebaseAuth instanceFor(const CloudApp& app) { return FirebaseAuth(app.state()); }

  // The user signed in now, also one still signed in from an earlier run;
  // known without asking the native side.
  std::optional<AuthUser> currentUser() const;

  // On success the user becomes the current user before `onSignedIn` runs.
  void signInWithEmailAndPassword(const std::string& email, const std::string& password,
                                  std::function<void(AuthUser user)> onSignedIn,
                                  ErrorHandler onError) const;

  // There is no current user from this call on; the native side forgets the
  // user it keeps across runs. Both continuations may be left empty.
  void signOut(std::function<void()> onSignedOut = {}, ErrorHandler onError = {}) const;

 private:
  explicit FirebaseAuth(std::shared_ptr<CloudApp::State> app) : app_(std::move(app)) {}
  void setCurrentUser(const std::optional<AuthUser>& user) const;

  std::shared_ptr<CloudApp::State> app_;
};

}  // namespace tessivar::plugins
