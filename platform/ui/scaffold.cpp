// A screen's frame: the app bar strip on top and the body below it.
#include "platform/ui/element.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

// Fixed height of the bar; the title gets it as its height limit and is centred inside it.
constexpr double kAppBarHeight = 56;
// Applied on both sides, so the title gets the bar width minus 32.
constexpr double kTitleInset = 16;

class AppBarElement final : public SpecElement<AppBar> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::appBar; }
  NodeProps renderProps() const override {
    NodeProps props;
    // Without its own background the bar takes the view theme's primary colour, so a theme set
    // above the screen colours it.
    props.background = spec().background.value_or(view().theme().primary);
    return props;
  }

 protected:
  std::vector<Widget> childWidgets() override { return {spec().title}; }
  Size layout(Constraints c) override {
    // An unbounded width gives a zero-wide bar and title slot. Example: a title 24 high sits at y
    // (56 - 24) / 2 = 16.
    const double width = c.maxWidth < kUnbounded ? c.maxWidth : 0;
    for (const auto& title : children()) {
      const Size s = title->layoutIn({std::max(0.0, width - 2 * kTitleInset), kAppBarHeight});
      title->offset = {kTitleInset, (kAppBarHeight - s.height) / 2};
    }
    return constrain({width, kAppBarHeight}, c);
  }
};

class ScaffoldElement final : public SpecElement<Scaffold> {
 protected:
  std::vector<Widget> childWidgets() override { return {spec().appBar, spec().body}; }
  Size layout(Constraints c) override {
    double top = 0;
    for (const auto& child : children()) {
      // Children stack in childWidgets order, app bar first, and each gets the height still left:
      // in a 600-high window under a 56 bar, the body starts at y 56 with 544.
      const Size s = child->layoutIn({c.maxWidth, std::max(0.0, c.maxHeight - top)});
      child->offset = {0, top};
      top += s.height;
    }
    // The scaffold fills the whole space it is given, whatever its children measured.
    return {c.maxWidth, c.maxHeight};
  }
};

}  // namespace

std::unique_ptr<Element> AppBar::createElement() {
  return std::make_unique<AppBarElement>();
}

std::unique_ptr<Element> Scaffold::createElement() {
  return std::make_unique<ScaffoldElement>();
}

}  // namespace tessivar::ui
