// The sign-in screen: e-mail and password, "Sign In", and the progress
// dialog while the authentication answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/plugins/plugin_error.h"
#include "platform/ui/view.h"
#include "platform/ui/widget.h"

namespace tessivar::app {

class LoginView : public ui::StatefulWidget {
 public:
  std::shared_ptr<ui::StateBase> createState() const override;
};

// Signs in to the default cloud app with the texts as given. On success the
// user is in `signedInUser` before `onSucceeded` runs; every error goes to
// `onFailed` and leaves `signedInUser` as it was. Both run on the loop, later
// (at once only when there is no cloud app to ask).
void signIn(const std::string& email, const std::string& password,
            std::function<void()> onSucceeded,
            std::function<void(const plugins::PluginError& error)> onFailed);

// Puts the sign-in screen in place of the current one: the way on from a
// screen that finds nobody signed in any more.
void showLoginView(ui::View& view);

// Asks the default cloud app's authentication to sign out, without waiting,
// and at once puts the sign-in screen in place of the current one: the
// operator is back at the sign-in screen whatever the outcome.
void signOutToLoginView(ui::View& view);

}  // namespace tessivar::app
