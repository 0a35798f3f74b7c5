// The lazy list: it owns its scroll offset and builds, at each layout, only
// the rows that lie in its viewport.
#include <algorithm>
#include <cmath>

#include "platform/ui/element.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

// One built row: the row node around the widget that buildRow made.
struct ListRowSpec {
  std::int64_t index = 0;
  Widget row;
  static std::unique_ptr<Element> createElement();
};

// Wraps each built row so its index travels into the render node and can be read back from
// children().
class ListRowElement final : public SpecElement<ListRowSpec> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::listRow; }
  NodeProps renderProps() const override {
    NodeProps props;
    props.rowIndex = spec().index;
    return props;
  }
  std::int64_t index() const { return spec().index; }

 protected:
  std::vector<Widget> childWidgets() override { return {spec().row}; }
};

std::unique_ptr<Element> ListRowSpec::createElement() {
  return std::make_unique<ListRowElement>();
}

// Depth-first, parent before children, it finds the first enabled tapArea; a row tap is delivered
// there as a plain tap.
Element* firstTapArea(Element& element) {
  if (element.renderKind() == NodeKind::tapArea && element.enabled()) {
    return &element;
  }
  for (const auto& child : element.children()) {
    if (Element* found = firstTapArea(*child)) {
      return found;
    }
  }
  return nullptr;
}

class ListViewElement final : public SpecElement<ListView> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::list; }
  NodeProps renderProps() const override {
    NodeProps props;
    props.rowCount = spec().rowCount;
    props.rowHeight = spec().rowHeight;
    props.scrollOffset = scrollOffset_;
    // syncRows keeps the children in ascending index order, so the first child holds the lowest
    // built row.
    props.firstRow = children().empty() ? 0 : row(0).index();
    props.rowsBuilt = static_cast<std::int64_t>(children().size());
    return props;
  }

  void onScroll(double to) override {
    scrollOffset_ = to;
    // The new offset is clamped at the next layout, not here.
    view().scheduleFrame();
  }

  void onRowTap(std::int64_t index) override {
    for (const auto& child : children()) {
      // A tap on an unbuilt row, or on a row with no enabled tap area, does nothing.
      if (row(*child).index() == index) {
        if (Element* target = firstTapArea(*child)) {
          target->onTap();
        }
        return;
      }
    }
  }

 protected:
  // Rows are built in layout, when the viewport is known; a new list widget
  // only makes the rows in view stale.
  void performRebuild() override { rowsStale_ = true; }

  Size layout(Constraints c) override {
    const double rowHeight = std::max(0.0, spec().rowHeight);
    const std::int64_t count = std::max<std::int64_t>(0, spec().rowCount);
    const double content = rowHeight * static_cast<double>(count);
    // An unbounded width gives 0. An unbounded height makes the list as tall as all its rows, so
    // every row gets built.
    const Size room{c.maxWidth < kUnbounded ? c.maxWidth : 0,
                    c.maxHeight < kUnbounded ? c.maxHeight : content};
    // Example: 100 rows of 20 in a 300-high viewport give content 2000, so the offset stays
    // between 0 and 1700.
    scrollOffset_ = std::clamp(scrollOffset_, 0.0, std::max(0.0, content - room.height));

    std::int64_t first = 0;
    std::int64_t end = 0;
    if (rowHeight > 0 && count > 0) {
      // Example: offset 50, rowHeight 20 and height 300 give first = 2 and end = ceil(17.5) = 18,
      // so rows 2 to 17 are built.
      first = std::min(count, static_cast<std::int64_t>(std::floor(scrollOffset_ / rowHeight)));
      end = std::min(
          count, static_cast<std::int64_t>(std::ceil((scrollOffset_ + room.height) / rowHeight)));
    }
    syncRows(first, end);
    for (const auto& child : children()) {
      child->layoutIn({room.width, rowHeight});
      child->size = {room.width, rowHeight};
      // A row sits at its index times rowHeight minus the offset, so the first built row can start
      // above the list's top.
      child->offset = {0, static_cast<double>(row(*child).index()) * rowHeight - scrollOffset_};
    }
    return room;
  }

 private:
  static const ListRowElement& row(const Element& e) {
    return static_cast<const ListRowElement&>(e);
  }
  const ListRowElement& row(std::size_t i) const { return row(*children()[i]); }

  void syncRows(std::int64_t first, std::int64_t end) {
    std::vector<std::unique_ptr<Element>> old = std::move(children_);
    children_.clear();
    // There is one slot per index in view; old rows outside first to end are unmounted.
    std::vector<std::unique_ptr<Element>> kept(static_cast<std::size_t>(end - first));
    for (auto& child : old) {
      const std::int64_t index = row(*child).index();
      if (index >= first && index < end) {
        kept[static_cast<std::size_t>(index - first)] = std::move(child);
      } else {
        dropChild(std::move(child));
      }
    }
    for (std::int64_t index = first; index < end; ++index) {
      auto& slot = kept[static_cast<std::size_t>(index - first)];
      if (!slot) {
        slot = inflate(Widget(ListRowSpec{index, spec().buildRow(index)}));
      } else if (rowsStale_) {
        slot->update(Widget(ListRowSpec{index, spec().buildRow(index)}));
      }
      children_.push_back(std::move(slot));
    }
    rowsStale_ = false;
  }

  // The element owns the offset rather than the widget, so a new ListView widget keeps the scroll
  // position.
  double scrollOffset_ = 0;
  bool rowsStale_ = true;
};

}  // namespace

std::unique_ptr<Element> ListView::createElement() {
  return std::make_unique<ListViewElement>();
}

}  // namespace tessivar::ui
