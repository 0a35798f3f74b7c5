#include "app/session_view.h"

#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {
namespace {

class _SessionViewState : public ui::State<SessionView> {
 public:
  ui::Widget build(ui::BuildContext&) override {
    return ui::Scaffold{.appBar = ui::AppBar{.title = ui::Text{.text = "Select a Timing session"}}};
  }
};

}  // namespace

std::shared_ptr<ui::StateBase> SessionView::createState() const {
  return std::make_shared<_SessionViewState>();
}

}  // namespace tessivar::app
