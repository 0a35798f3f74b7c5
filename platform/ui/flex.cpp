// Rows and columns and what only makes sense inside them: flexible children,
// spacers and gaps.
#include <algorithm>

#include "platform/ui/element.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

enum class Axis { horizontal, vertical };

// For a column the main axis is height, for a row it is width; the cross axis is the other one.
double mainOf(Size s, Axis axis) {
  return axis == Axis::vertical ? s.height : s.width;
}
double crossOf(Size s, Axis axis) {
  return axis == Axis::vertical ? s.width : s.height;
}
Size sizeOf(double main, double cross, Axis axis) {
  return axis == Axis::vertical ? Size{cross, main} : Size{main, cross};
}
Constraints constraintsOf(double main, double cross, Axis axis) {
  return axis == Axis::vertical ? Constraints{cross, main} : Constraints{main, cross};
}

struct FlexSettings {
  Axis axis;
  MainAxisAlignment mainAlignment;
  CrossAxisAlignment crossAlignment;
  MainAxisSize mainSize;
};

// Runs in two passes. Inflexible children are laid out with unbounded main length and measured;
// flexible ones then split the leftover main space in proportion to flex. Offsets come last, from
// the alignments.
Size layoutFlex(const std::vector<std::unique_ptr<Element>>& children, Constraints c,
                const FlexSettings& f) {
  const double maxMain = f.axis == Axis::vertical ? c.maxHeight : c.maxWidth;
  const double maxCross = f.axis == Axis::vertical ? c.maxWidth : c.maxHeight;
  // A gap's cross size is ignored, so a Gap in a row never makes the row taller.
  const auto crossExtent = [&](const Element& e) {
    return e.isGap() ? 0.0 : crossOf(e.size, f.axis);
  };

  double used = 0;
  int totalFlex = 0;
  for (const auto& child : children) {
    if (child->flex() > 0) {
      totalFlex += child->flex();
      continue;
    }
    child->layoutIn(constraintsOf(kUnbounded, maxCross, f.axis));
    used += mainOf(child->size, f.axis);
  }
  // An unbounded main axis leaves no free space, so flexible children get zero length there.
  const double free = maxMain < kUnbounded ? std::max(0.0, maxMain - used) : 0.0;
  for (const auto& child : children) {
    if (child->flex() > 0) {
      // Example: 300 free, split between flex 1 and flex 2, gives 100 and 200.
      const double share = free * child->flex() / totalFlex;
      const Size s = child->layoutIn(constraintsOf(share, maxCross, f.axis));
      // The main length is forced to the share whatever the child returned; only its cross size is
      // kept.
      child->size = sizeOf(share, crossOf(s, f.axis), f.axis);
      used += share;
    }
  }

  double cross = 0;
  for (const auto& child : children) {
    cross = std::max(cross, crossExtent(*child));
  }
  cross = std::min(cross, maxCross);
  // MainAxisSize::max fills a bounded main axis; otherwise the flex is as long as its children,
  // clamped to the maximum.
  const double main =
      f.mainSize == MainAxisSize::max && maxMain < kUnbounded ? maxMain : std::min(used, maxMain);

  // Overflow gives zero rather than negative remaining space, so children then start at 0 and run
  // past the end.
  const double remaining = std::max(0.0, main - used);
  double position = 0;
  double between = 0;
  switch (f.mainAlignment) {
    case MainAxisAlignment::start:
      break;
    case MainAxisAlignment::center:
      position = remaining / 2;
      break;
    case MainAxisAlignment::end:
      position = remaining;
      break;
    case MainAxisAlignment::spaceBetween:
      // Example: 3 children with 60 remaining get 30 between each; a single child stays at the
      // start.
      between = children.size() > 1 ? remaining / static_cast<double>(children.size() - 1) : 0;
      break;
  }
  for (const auto& child : children) {
    // Cross alignment is measured against the widest child; start leaves the child at 0.
    const double freeCross = cross - crossExtent(*child);
    double at = 0;
    if (f.crossAlignment == CrossAxisAlignment::center) {
      at = freeCross / 2;
    } else if (f.crossAlignment == CrossAxisAlignment::end) {
      at = freeCross;
    }
    child->offset = f.axis == Axis::vertical ? Point{at, position} : Point{position, at};
    // Advances by the child's laid-out main length plus any spaceBetween spacing.
    position += mainOf(child->size, f.axis) + between;
  }
  return sizeOf(main, cross, f.axis);
}

template <class S, Axis axis>
class FlexElement final : public SpecElement<S> {
 protected:
  std::vector<Widget> childWidgets() override { return this->spec().children; }
  Size layout(Constraints c) override {
    const S& s = this->spec();
    return layoutFlex(this->children(), c,
                      {axis, s.mainAxisAlignment, s.crossAxisAlignment, s.mainAxisSize});
  }
};

class ExpandedElement final : public SpecElement<Expanded> {
 public:
  // A flex below 1 still counts as 1, so an Expanded always takes a share.
  int flex() const override { return std::max(1, spec().flex); }

 protected:
  std::vector<Widget> childWidgets() override { return {spec().child}; }
};

class SpacerElement final : public SpecElement<Spacer> {
 public:
  // A Spacer has no child, so its share of the main axis stays empty.
  int flex() const override { return std::max(1, spec().flex); }
};

class GapElement final : public SpecElement<Gap> {
 public:
  bool isGap() const override { return true; }

 protected:
  // The same length goes on both axes; layoutFlex uses it only along the main axis.
  Size layout(Constraints c) override { return constrain({spec().length, spec().length}, c); }
};

}  // namespace

std::unique_ptr<Element> Column::createElement() {
  return std::make_unique<FlexElement<Column, Axis::vertical>>();
}

std::unique_ptr<Element> Row::createElement() {
  return std::make_unique<FlexElement<Row, Axis::horizontal>>();
}

std::unique_ptr<Element> Expanded::createElement() {
  return std::make_unique<ExpandedElement>();
}

std::unique_ptr<Element> Spacer::createElement() {
  return std::make_unique<SpacerElement>();
}

std::unique_ptr<Element> Gap::createElement() {
  return std::make_unique<GapElement>();
}

}  // namespace tessivar::ui
