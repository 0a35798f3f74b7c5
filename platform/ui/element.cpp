/*
 * Runs the element lifecycle. Mount records the parent, view and depth, runs inserted and builds.
 * Update and markNeedsBuild both lead to rebuild, which clears the dirty flag and runs
 * performRebuild, by default reconciling the children against childWidgets. Reconciliation reuses
 * an old child when its key, or for unkeyed widgets its position, matches and the widget type
 * agrees. It unmounts the leftovers before inflating new children. A stateful element creates its
 * State on insertion and detaches and disposes it on removal.
 */
#include "platform/ui/element.h"

#include <algorithm>
#include <unordered_map>

#include "platform/ui/view.h"

namespace tessivar::ui {

std::unique_ptr<Element> StatelessWidget::createElement() const {
  return std::make_unique<StatelessElement>();
}

std::unique_ptr<Element> StatefulWidget::createElement() const {
  return std::make_unique<StatefulElement>();
}

void StateBase::markNeedsBuild() {
  element_->markNeedsBuild();
}

void Element::mount(Element* parent, View& view, Widget widget) {
  parent_ = parent;
  view_ = &view;
  // The root has depth 0 and each child one more than its parent.
  depth_ = parent != nullptr ? parent->depth_ + 1 : 0;
  widget_ = std::move(widget);
  mounted_ = true;
  inserted();
  rebuild();
}

void Element::update(Widget widget) {
  // An identical widget is skipped only while the element is clean; a pending markNeedsBuild
  // forces the rebuild anyway.
  if (widget.sameAs(widget_) && !dirty_) {
    return;
  }
  widget_ = std::move(widget);
  rebuild();
}

void Element::unmount() {
  // Children are unmounted last first, all before this element's own removed hook and the view's
  // notification.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    (*it)->unmount();
  }
  children_.clear();
  removed();
  view_->elementRemoved(*this);
  mounted_ = false;
}

void Element::markNeedsBuild() {
  // A second mark before the build runs schedules nothing more, and an unmounted element is never
  // scheduled.
  if (!mounted_ || dirty_) {
    return;
  }
  dirty_ = true;
  view_->scheduleBuild(*this);
}

void Element::rebuild() {
  dirty_ = false;
  performRebuild();
}

Size Element::layoutIn(Constraints constraints) {
  size = layout(constraints);
  return size;
}

// Default layout stacks every child at the origin under the same constraints and takes the largest
// width and height separately, e.g. 30x10 and 20x40 give 30x40.
Size Element::layout(Constraints constraints) {
  Size result;
  for (const auto& child : children_) {
    const Size s = child->layoutIn(constraints);
    child->offset = {};
    result = {std::max(result.width, s.width), std::max(result.height, s.height)};
  }
  return result;
}

std::unique_ptr<Element> Element::inflate(Widget widget) {
  auto child = widget.node().createElement();
  child->mount(this, *view_, std::move(widget));
  return child;
}

void Element::dropChild(std::unique_ptr<Element> child) {
  child->unmount();
}

void Element::updateChildren(std::vector<Widget> next) {
  // Null widgets are dropped first, so positions count only real children.
  std::erase_if(next, [](const Widget& w) { return !w; });
  std::vector<std::unique_ptr<Element>> old = std::move(children_);
  children_.clear();

  // Match first: keyed widgets by key and type, the others by position and
  // type among unkeyed elements.
  std::unordered_map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (!old[i]->widget().key().empty()) {
      // emplace keeps the first old element with a given key; a later duplicate is unreachable by
      // key and gets dropped.
      byKey.emplace(old[i]->widget().key(), i);
    }
  }
  std::vector<std::unique_ptr<Element>> matched(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    std::size_t from = old.size();
    if (!next[i].key().empty()) {
      if (auto it = byKey.find(next[i].key()); it != byKey.end()) {
        from = it->second;
      }
    } else if (i < old.size() && old[i] && old[i]->widget().key().empty()) {
      from = i;
    }
    // When two new widgets share a key, the first takes the old element; old[from] is then empty,
    // so the second inflates fresh. A type mismatch also leaves the old element to be dropped.
    if (from < old.size() && old[from] && old[from]->widget().type() == next[i].type()) {
      matched[i] = std::move(old[from]);
    }
  }

  // Elements that found no place go before new ones come, so a replaced
  // State is disposed before its successor is inserted.
  for (auto& element : old) {
    if (element) {
      dropChild(std::move(element));
    }
  }
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (matched[i]) {
      matched[i]->update(std::move(next[i]));
      children_.push_back(std::move(matched[i]));
    } else {
      children_.push_back(inflate(std::move(next[i])));
    }
  }
}

std::vector<Widget> StatelessElement::childWidgets() {
  return {static_cast<const StatelessWidget&>(widget().node()).build(*this)};
}

void StatefulElement::inserted() {
  state_ = static_cast<const StatefulWidget&>(widget().node()).createState();
  state_->element_ = this;
  state_->view_ = &view();
  // current_ is set before initState so the State can already read its widget there.
  state_->current_ = widget();
  state_->initState();
}

std::vector<Widget> StatefulElement::childWidgets() {
  // Refreshed before every build so build sees the widget from the latest update.
  state_->current_ = widget();
  return {state_->build(*this)};
}

void StatefulElement::removed() {
  // Detached first: a setState from dispose() (or anything it calls) must
  // not schedule a build of an element that is going away.
  state_->element_ = nullptr;
  state_->dispose();
}

}  // namespace tessivar::ui
