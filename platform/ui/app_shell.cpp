#include "platform/ui/app_shell.h"

#include "platform/ui/element.h"
#include "platform/ui/view.h"

namespace tessivar::ui {

namespace {

class AppShellElement final : public SpecElement<AppShell>, public ScreenHost {
 public:
  void showScreen(Widget screen) override {
    current_ = std::move(screen);
    // The old screen goes before the next comes, even when both are of one
    // type: a new screen always gets new States.
    updateChildren({});
    updateChildren({current_});
  }
  const Theme& theme() const override { return spec().theme; }

 protected:
  void inserted() override {
    current_ = spec().home;
    view().attachShell(this);
  }
  void removed() override { view().detachShell(this); }
  // A rebuild of the root keeps the screen navigated to.
  std::vector<Widget> childWidgets() override { return {current_}; }

 private:
  Widget current_;
};

}  // namespace

std::unique_ptr<Element> AppShell::createElement() {
  return std::make_unique<AppShellElement>();
}

}  // namespace tessivar::ui
