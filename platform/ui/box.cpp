// Single-child layout: fixed boxes (with an optional border), alignment,
// padding, and the tap area.
#include <algorithm>

#include "platform/ui/element.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

// Takes the room it is given (the child's size along an unbounded axis) and
// places the child by `alignment`.
Size alignChild(Element& self, Alignment alignment, Constraints c) {
  // With no child, takes all bounded room and 0 along each unbounded axis.
  if (self.children().empty()) {
    return {c.maxWidth < kUnbounded ? c.maxWidth : 0, c.maxHeight < kUnbounded ? c.maxHeight : 0};
  }
  Element& child = *self.children().front();
  // The child gets the same constraints; the size below replaces only its unbounded axes.
  const Size s = child.layoutIn(c);
  const Size size{c.maxWidth < kUnbounded ? c.maxWidth : s.width,
                  c.maxHeight < kUnbounded ? c.maxHeight : s.height};
  // Alignment runs from -1 to 1. Example: width 100, child 40 and x = 1 give offset 60; x = 0
  // gives 30 and x = -1 gives 0.
  child.offset = {(size.width - s.width) * (alignment.x + 1) / 2,
                  (size.height - s.height) * (alignment.y + 1) / 2};
  return size;
}

class BoxElement final : public SpecElement<Box> {
 public:
  // Only a bordered box produces a frame node; otherwise it takes part in layout only.
  std::optional<NodeKind> renderKind() const override {
    return spec().border ? std::optional(NodeKind::frame) : std::nullopt;
  }

 protected:
  std::vector<Widget> childWidgets() override { return {spec().child}; }
  Size layout(Constraints c) override {
    // The fixed width and height, each capped by the room, become the child's limits.
    const Constraints inner{std::min(spec().width.value_or(c.maxWidth), c.maxWidth),
                            std::min(spec().height.value_or(c.maxHeight), c.maxHeight)};
    const Size child = Element::layout(inner);
    // Each axis without a fixed size takes the child's size, and constrain then fits the result to
    // c.
    return constrain({spec().width.value_or(child.width), spec().height.value_or(child.height)}, c);
  }
};

class AlignElement final : public SpecElement<Align> {
 protected:
  std::vector<Widget> childWidgets() override { return {spec().child}; }
  Size layout(Constraints c) override { return alignChild(*this, spec().alignment, c); }
};

class CenterElement final : public SpecElement<Center> {
 protected:
  std::vector<Widget> childWidgets() override { return {spec().child}; }
  Size layout(Constraints c) override { return alignChild(*this, {0, 0}, c); }
};

class PaddingElement final : public SpecElement<Padding> {
 protected:
  std::vector<Widget> childWidgets() override { return {spec().child}; }
  Size layout(Constraints c) override {
    const Insets& p = spec().padding;
    // Padding is taken out of the room and floored at 0 before the child is laid out.
    const Size child = Element::layout({std::max(0.0, c.maxWidth - p.left - p.right),
                                        std::max(0.0, c.maxHeight - p.top - p.bottom)});
    for (const auto& element : children()) {
      // Every child sits at the top-left inset.
      element->offset = {p.left, p.top};
    }
    // Example: a 100x20 child with 24 on all sides gives 148x68 before constrain.
    return constrain({child.width + p.left + p.right, child.height + p.top + p.bottom}, c);
  }
};

class TapAreaElement final : public SpecElement<TapArea> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::tapArea; }
  NodeProps renderProps() const override {
    NodeProps props;
    // The tap area reports enabled only while an onTap callback is set.
    props.enabled = enabled();
    return props;
  }
  bool enabled() const override { return static_cast<bool>(spec().onTap); }
  void onTap() override { spec().onTap(); }

 protected:
  std::vector<Widget> childWidgets() override { return {spec().child}; }
};

}  // namespace

std::unique_ptr<Element> Box::createElement() {
  return std::make_unique<BoxElement>();
}

std::unique_ptr<Element> Align::createElement() {
  return std::make_unique<AlignElement>();
}

std::unique_ptr<Element> Center::createElement() {
  return std::make_unique<CenterElement>();
}

std::unique_ptr<Element> Padding::createElement() {
  return std::make_unique<PaddingElement>();
}

std::unique_ptr<Element> TapArea::createElement() {
  return std::make_unique<TapAreaElement>();
}

}  // namespace tessivar::ui
