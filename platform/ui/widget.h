// Widgets are immutable descriptions of a piece of the screen; a Widget is a
// cheap shared handle to one. Screens derive from StatelessWidget (build from
// their own fields) or StatefulWidget (a separate State object that lives as
// long as the widget stays at its place in the tree and rebuilds after
// setState). The vocabulary of ready-made widgets is in widgets.h.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace tessivar::ui {

class Element;
class StatefulElement;
class View;

class WidgetNode {
 public:
  virtual ~WidgetNode() = default;
  virtual std::unique_ptr<Element> createElement() const = 0;
};

// A vocabulary widget is a plain aggregate that names its element.
template <class S>
concept WidgetSpec = requires {
  { S::createElement() } -> std::same_as<std::unique_ptr<Element>>;
};

template <WidgetSpec S>
class SpecNode final : public WidgetNode {
 public:
  explicit SpecNode(S value) : spec(std::move(value)) {}
  std::unique_ptr<Element> createElement() const override { return S::createElement(); }
  S spec;
};

class Widget {
 public:
  Widget() = default;  // no widget

  template <WidgetSpec S>
  Widget(S spec) : node_(std::make_shared<SpecNode<S>>(std::move(spec))) {}

  template <class W>
  requires std::derived_from<W, WidgetNode> Widget(W widget)
      : node_(std::make_shared<W>(std::move(widget))) {}

  template <class W>
  requires std::derived_from<W, WidgetNode> Widget(std::shared_ptr<W> widget)
      : node_(std::move(widget)) {}

  template <class W, class... Args>
  static Widget make(Args&&... args) {
    return Widget(std::make_shared<W>(std::forward<Args>(args)...));
  }

  // The same widget with a key: among siblings, a keyed widget is matched to
  // the earlier one with the same key and type instead of by position.
  Widget keyed(std::string key) const {
    Widget copy = *this;
    copy.key_ = std::move(key);
    return copy;
  }

  const std::string& key() const { return key_; }
  explicit operator bool() const { return node_ != nullptr; }
  const WidgetNode& node() const { return *node_; }
  std::type_index type() const { return typeid(*node_); }
  bool sameAs(const Widget& other) const { return node_ == other.node_ && key_ == other.key_; }

  template <WidgetSpec S>
  const S& spec() const {
    return static_cast<const SpecNode<S>&>(*node_).spec;
  }

 private:
  std::shared_ptr<const WidgetNode> node_;
  std::string key_;
};

// What build functions see of their place in the tree.
class BuildContext {
 public:
  virtual View& view() const = 0;

 protected:
  ~BuildContext() = default;
};

class StatelessWidget : public WidgetNode {
 public:
  virtual Widget build(BuildContext& context) const = 0;
  std::unique_ptr<Element> createElement() const final;
};

// Owned by shared_ptr: a continuation that may run after the widget left the
// screen keeps `shared_from_this()` and asks `mounted()` first.
class StateBase : public std::enable_shared_from_this<StateBase> {
 public:
  virtual ~StateBase() = default;

  virtual Widget build(BuildContext& context) = 0;
  // Inserted into the tree, before the first build.
  virtual void initState() {}
  // Removed from the tree for good; the subtree below is already gone and
  // mounted() is already false, so a setState from here changes nothing.
  virtual void dispose() {}

  // Whether the state is still shown (between insertion and removal).
  bool mounted() const { return element_ != nullptr; }

  // Runs `change` and schedules a rebuild; many calls before the next frame
  // make one rebuild. Ignored once the state was removed.
  template <class F>
  void setState(F&& change) {
    if (!mounted()) {
      return;
    }
    std::forward<F>(change)();
    markNeedsBuild();
  }

  View& view() const { return *view_; }

 protected:
  const WidgetNode& widgetNode() const { return current_.node(); }

 private:
  friend class StatefulElement;
  void markNeedsBuild();

  StatefulElement* element_ = nullptr;
  View* view_ = nullptr;
  Widget current_;  // kept after removal for late continuations
};

template <class W>
class State : public StateBase {
 protected:
  // The current configuration: replaced (not mutated) by each rebuild of the
  // parent.
  const W& widget() const { return static_cast<const W&>(widgetNode()); }
};

class StatefulWidget : public WidgetNode {
 public:
  virtual std::shared_ptr<StateBase> createState() const = 0;
  std::unique_ptr<Element> createElement() const final;
};

}  // namespace tessivar::ui
