// The sign-in screen: e-mail and password, "Sign In", and the progress
// dialog while the authentication answers.
#pragma once

#include <memory>

#include "platform/ui/widget.h"

namespace tessivar::app {

class LoginView : public ui::StatefulWidget {
 public:
  std::shared_ptr<ui::StateBase> createState() const override;
};

}  // namespace tessivar::app
