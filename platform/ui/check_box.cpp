/*
 * Turns a CheckBox spec into a square checkBox render node. A toggle from the renderer only calls
 * onChanged with the negated value, so the box shows the new state once its owner rebuilds with
 * it.
 */
#include "platform/ui/element.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

class CheckBoxElement final : public SpecElement<CheckBox> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::checkBox; }
  NodeProps renderProps() const override {
    NodeProps props;
    props.checked = spec().value;
    props.enabled = enabled();
    // With no fill colour in the spec, the checked fill falls back to the view theme's primary
    // colour.
    props.background = spec().fillColor.value_or(view().theme().primary);
    return props;
  }
  bool enabled() const override { return static_cast<bool>(spec().onChanged); }
  void onToggle() override { spec().onChanged(!spec().value); }

 protected:
  Size layout(Constraints c) override { return constrain({spec().size, spec().size}, c); }
};

}  // namespace

std::unique_ptr<Element> CheckBox::createElement() {
  return std::make_unique<CheckBoxElement>();
}

}  // namespace tessivar::ui
