// Drives screens without a display: a manual-clock loop, the headless
// renderer and a View over them. Input goes through the same entry points a
// platform renderer uses, then the loop runs until the view is idle.
//
// Finders look at what is shown (the top layer's nodes and those below it);
// a finder that expects one node throws std::runtime_error, naming what it
// looked for, when there is none or more than one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/manual_clock_loop.h"
#include "platform/ui/testing/headless_renderer.h"
#include "platform/ui/view.h"

namespace tessivar::ui::testing {

class Tester {
 public:
  explicit Tester(Size window = {400, 350});
  // Over a real loop (makeEventLoop()), for screens that use sockets; the
  // clock then runs by itself and advance() is not available.
  Tester(std::unique_ptr<runtime::EventLoop> realLoop, Size window);

  // The manual-clock loop; only for a tester made without a real loop.
  runtime::ManualClockLoop& loop() { return *manual_; }
  runtime::EventLoop& eventLoop() { return *loop_; }
  HeadlessRenderer& renderer() { return renderer_; }
  View& view() { return *view_; }

  // Replaces the current screen and pumps.
  void show(Widget screen);
  // Runs the loop until the view has nothing pending.
  void pump();
  // Moves the loop's clock on (timers run) and pumps.
  void advance(std::chrono::milliseconds step);
  // Runs the loop until `done` (then pumps) or `timeout`; whether `done`
  // became true.
  bool waitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Shown nodes of `kind`, top-to-bottom then left-to-right within each
  // layer, layers from the bottom up.
  std::vector<RenderNode> all(NodeKind kind) const;
  // The one node of `kind` whose text (for a field also its hint or label)
  // is `text`.
  NodeId find(NodeKind kind, std::string_view text) const;
  // The `index`-th node of `kind` (in the order of all()).
  NodeId nth(NodeKind kind, std::size_t index = 0) const;
  bool exists(NodeKind kind, std::string_view text) const;
  const RenderNode& node(NodeId id) const;

  // The texts shown by text nodes, in reading order (all layers).
  std::vector<std::string> texts() const;
  // The same for one layer (a dialog, say).
  std::vector<std::string> textsIn(NodeId layer) const;
  bool isEnabled(NodeId id) const { return node(id).props.enabled; }
  bool isChecked(NodeId id) const { return node(id).props.checked; }
  // Open dialogs, bottom to top.
  std::vector<NodeId> dialogs() const { return ids(NodeKind::dialog); }
  std::optional<std::string> message() const;

  void tap(NodeId id);
  void tapButton(std::string_view label) { tap(find(NodeKind::button, label)); }
  // Replaces the field's text at once, as a paste over everything would.
  void enterText(NodeId field, std::string_view text);
  // Types `text` one character at a time at the end of the field.
  void typeText(NodeId field, std::string_view text);
  void toggle(NodeId box);
  void scroll(NodeId list, double offset);
  void tapRow(NodeId list, std::int64_t row);
  // Taps outside the top dialog.
  void tapBarrier();

 private:
  std::vector<NodeId> ids(NodeKind kind) const;

  std::unique_ptr<runtime::EventLoop> loop_;
  runtime::ManualClockLoop* manual_ = nullptr;
  HeadlessRenderer renderer_;
  std::unique_ptr<View> view_;
};

}  // namespace tessivar::ui::testing
