/*
 * Turns a Button spec into a button render node and decides its size. An explicit size wins. An
 * empty label gives a kHeight square. Otherwise the measured label plus padding on both sides is
 * used, at least kMinWidth wide and always kHeight tall. The node counts as enabled only when the
 * spec is enabled and has an onPressed callback.
 */
#include "platform/ui/element.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

constexpr double kHeight = 36;
constexpr double kMinWidth = 64;

class ButtonElement final : public SpecElement<Button> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::button; }
  NodeProps renderProps() const override {
    NodeProps props;
    props.text = spec().label;
    props.style = spec().labelStyle;
    props.enabled = enabled();
    props.buttonStyle = spec().style;
    props.icon = spec().icon;
    props.background = spec().background;
    return props;
  }
  bool enabled() const override { return spec().enabled && spec().onPressed; }
  void onTap() override { spec().onPressed(); }

 protected:
  Size layout(Constraints c) override {
    if (spec().size) {
      return constrain(*spec().size, c);
    }
    if (spec().label.empty()) {
      return constrain({kHeight, kHeight}, c);
    }
    // Example: a 40-wide label gives 40 + 2 * 16 = 72 for a raised or outlined button, but 40 + 2
    // * 8 = 56 for a text button, which kMinWidth raises to 64.
    const double padding = spec().style == ButtonStyle::text ? 8 : 16;
    const Size label = view().renderer().measureText(spec().label, spec().labelStyle);
    return constrain({std::max(kMinWidth, label.width + 2 * padding), kHeight}, c);
  }
};

}  // namespace

std::unique_ptr<Element> Button::createElement() {
  return std::make_unique<ButtonElement>();
}

}  // namespace tessivar::ui
