// Text and the progress spinner: leaves that only show.
#include "platform/ui/element.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

// Renders as a text node carrying the spec's text and style. Its size is the renderer's
// measurement of that text, clamped to the constraints.
class TextElement final : public SpecElement<Text> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::text; }
  NodeProps renderProps() const override {
    NodeProps props;
    props.text = spec().text;
    props.style = spec().style;
    return props;
  }

 protected:
  Size layout(Constraints c) override {
    // Measures through the view's renderer, so layout reads the spec's text and style.
    return constrain(view().renderer().measureText(spec().text, spec().style), c);
  }
};

// Renders as a spinner node with no props of its own, sized as a square of the spec's size clamped
// to the constraints.
class SpinnerElement final : public SpecElement<ProgressSpinner> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::spinner; }

 protected:
  Size layout(Constraints c) override { return constrain({spec().size, spec().size}, c); }
};

}  // namespace

// Each Text and ProgressSpinner gets its own element that renders it.
std::unique_ptr<Element> Text::createElement() {
  return std::make_unique<TextElement>();
}

std::unique_ptr<Element> ProgressSpinner::createElement() {
  return std::make_unique<SpinnerElement>();
}

}  // namespace tessivar::ui
