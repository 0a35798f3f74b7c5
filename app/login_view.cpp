#include "app/login_view.h"

#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {
namespace {

class _LoginViewState : public ui::State<LoginView> {
 public:
  ui::Widget build(ui::BuildContext&) override {
    return ui::Scaffold{.appBar = ui::AppBar{.title = ui::Text{.text = "Tessivar"}}};
  }
};

}  // namespace

std::shared_ptr<ui::StateBase> LoginView::createState() const {
  return std::make_shared<_LoginViewState>();
}

}  // namespace tessivar::app
