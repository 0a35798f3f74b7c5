// The content of an alert dialog, and the bar that holds its actions.
#include <algorithm>

#include "platform/ui/element.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

constexpr double kInset = 24;
constexpr double kTitleGap = 16;
constexpr double kActionsGap = 24;
constexpr double kActionSpacing = 8;
// Width floor for the whole dialog, padding included, applied in AlertDialogElement::layout.
constexpr double kMinWidth = 280;

// Actions side by side when they fit the width, else one above the other,
// aligned the same way.
struct ActionBar {
  std::vector<Widget> actions;
  MainAxisAlignment alignment = MainAxisAlignment::end;
  static std::unique_ptr<Element> createElement();
};

class ActionBarElement final : public SpecElement<ActionBar> {
 protected:
  std::vector<Widget> childWidgets() override { return spec().actions; }
  // First measures every action without limits to get the side-by-side width. Example: two 64-wide
  // buttons give 64 + 8 + 64 = 136.
  Size layout(Constraints c) override {
    double width = 0;
    double height = 0;
    for (const auto& child : children()) {
      const Size s = child->layoutIn({kUnbounded, kUnbounded});
      width += s.width + (width > 0 ? kActionSpacing : 0);
      height = std::max(height, s.height);
    }
    // With unbounded width the bar takes exactly its row width, so the side-by-side branch is
    // taken.
    const double room = c.maxWidth < kUnbounded ? c.maxWidth : width;
    // share is the fraction of spare room placed before the actions: start 0.0, center 0.5, and
    // 1.0 for end or any other value.
    const double share = spec().alignment == MainAxisAlignment::center  ? 0.5
                         : spec().alignment == MainAxisAlignment::start ? 0.0
                                                                        : 1.0;
    if (width <= room) {
      // Example: room 200, width 136 and center put the first action at x = 32.
      double x = (room - width) * share;
      for (const auto& child : children()) {
        // Children keep their sizes from the unbounded pass and are centred vertically within the
        // tallest one.
        child->offset = {x, (height - child->size.height) / 2};
        x += child->size.width + kActionSpacing;
      }
      return {room, height};
    }
    // Stacked case: each action is laid out again with the bar's width as its limit and shifted by
    // the same share.
    double y = 0;
    for (const auto& child : children()) {
      const Size s = child->layoutIn({room, kUnbounded});
      child->offset = {(room - s.width) * share, y};
      y += s.height + kActionSpacing;
    }
    // Drops the spacing added after the last action before fitting the height to c.
    return constrain({room, std::max(0.0, y - kActionSpacing)}, c);
  }
};

std::unique_ptr<Element> ActionBar::createElement() {
  return std::make_unique<ActionBarElement>();
}

class AlertDialogElement final : public SpecElement<AlertDialog> {
 protected:
  // Gaps go only between parts that exist, so a dialog with only actions starts without a gap.
  std::vector<Widget> childWidgets() override {
    std::vector<Widget> column;
    if (spec().title) {
      column.push_back(spec().title);
    }
    if (spec().content) {
      if (!column.empty()) {
        column.push_back(Gap{kTitleGap});
      }
      column.push_back(spec().content);
    }
    if (!spec().actions.empty()) {
      if (!column.empty()) {
        column.push_back(Gap{kActionsGap});
      }
      column.push_back(ActionBar{spec().actions, spec().actionsAlignment});
    }
    return {Padding{Insets::all(kInset), Column{.children = std::move(column),
                                                .crossAxisAlignment = CrossAxisAlignment::start,
                                                .mainAxisSize = MainAxisSize::min}}};
  }
  Size layout(Constraints c) override {
    // At least the usual dialog width, so a short title does not make a
    // narrow box; never wider than the room.
    Size s = Element::layout(c);
    // Example: a 200-wide layout with max 600 becomes 280; with max 250 it becomes 250.
    s.width = std::min(std::max(s.width, kMinWidth), c.maxWidth);
    return s;
  }
};

}  // namespace

std::unique_ptr<Element> AlertDialog::createElement() {
  return std::make_unique<AlertDialogElement>();
}

}  // namespace tessivar::ui
