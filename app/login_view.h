// The sign-in screen: e-mail and password, "Sign In", and the progress
// dialog while the authentication answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/plugins/plugin_error.h"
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

}  // namespace tessivar::app
