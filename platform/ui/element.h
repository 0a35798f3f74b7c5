// Elements are the live tree behind the widgets: one per widget in place,
// holding the State, the layout result and the render node sent last. A
// rebuild hands each element its new widget; children are matched by key, or
// by position and type, so elements (and their State) survive rebuilds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/renderer.h"
#include "platform/ui/widget.h"

namespace tessivar::ui {

// The room a parent gives a child; the minimum is always 0.
struct Constraints {
  double maxWidth = kUnbounded;
  double maxHeight = kUnbounded;
};

class Element : public BuildContext {
 public:
  Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  virtual ~Element() = default;

  View& view() const override { return *view_; }
  const Widget& widget() const { return widget_; }
  Element* parent() const { return parent_; }
  int depth() const { return depth_; }
  const std::vector<std::unique_ptr<Element>>& children() const { return children_; }

  // Places the element in the tree and builds its subtree.
  void mount(Element* parent, View& view, Widget widget);
  // A new configuration at the same place: rebuilds the subtree, except when
  // it is the very same widget and nothing asked for a rebuild.
  void update(Widget widget);
  // Takes the subtree out of the tree for good: children first.
  void unmount();
  void markNeedsBuild();
  bool needsBuild() const { return dirty_; }
  // Reconciles the children with what the widget builds now.
  void rebuild();

  // Lays out the subtree in `constraints`; sets `size` and the children's
  // offsets.
  Size layoutIn(Constraints constraints);
  Point offset;  // relative to the parent element
  Size size;

  // The node this element shows, none for pure layout.
  virtual std::optional<NodeKind> renderKind() const { return std::nullopt; }
  virtual NodeProps renderProps() const { return {}; }
  // Set by the view: the id of the node shown and what was sent last.
  NodeId nodeId = 0;
  RenderNode lastSent;

  // Input from the renderer; only visual elements react.
  virtual void onTap() {}
  virtual void onEdit(std::string /*text*/) {}
  virtual void onToggle() {}
  virtual void onScroll(double /*offset*/) {}
  virtual void onRowTap(std::int64_t /*row*/) {}
  virtual bool enabled() const { return true; }

  // Share of the free main-axis space in a row or column (0: none), and
  // whether the element is a gap (its length counts only along the axis).
  virtual int flex() const { return 0; }
  virtual bool isGap() const { return false; }

 protected:
  // The widgets of the children, in order; default: none.
  virtual std::vector<Widget> childWidgets() { return {}; }
  // What a rebuild does; default: reconcile the children with childWidgets().
  virtual void performRebuild() { updateChildren(childWidgets()); }
  virtual Size layout(Constraints constraints);
  virtual void inserted() {}
  virtual void removed() {}

  void updateChildren(std::vector<Widget> next);
  std::unique_ptr<Element> inflate(Widget widget);
  void dropChild(std::unique_ptr<Element> child);
  std::vector<std::unique_ptr<Element>> children_;

 private:
  Widget widget_;
  Element* parent_ = nullptr;
  View* view_ = nullptr;
  int depth_ = 0;
  bool dirty_ = false;
  bool mounted_ = false;
};

class StatelessElement final : public Element {
 protected:
  std::vector<Widget> childWidgets() override;
};

class StatefulElement final : public Element {
 public:
  StateBase& state() const { return *state_; }

 protected:
  std::vector<Widget> childWidgets() override;
  void inserted() override;
  void removed() override;

 private:
  std::shared_ptr<StateBase> state_;
};

// Base of the vocabulary's elements: typed access to the widget's aggregate.
template <WidgetSpec S>
class SpecElement : public Element {
 protected:
  const S& spec() const { return widget().template spec<S>(); }
};

// Clamps a size into constraints.
inline Size constrain(Size size, Constraints c) {
  return {size.width < c.maxWidth ? size.width : c.maxWidth,
          size.height < c.maxHeight ? size.height : c.maxHeight};
}

}  // namespace tessivar::ui
