// The session selection screen: the session number, the emptiness check on
// "Next", the question whether to clear a session that holds records, and
// the clearing itself.
#pragma once

#include <memory>

#include "platform/ui/widget.h"

namespace tessivar::app {

class SessionView : public ui::StatefulWidget {
 public:
  std::shared_ptr<ui::StateBase> createState() const override;
};

}  // namespace tessivar::app
