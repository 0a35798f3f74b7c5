/*
 * Runs a View against the headless renderer so tests can drive screens and read what is shown. The
 * tester owns the loop, the renderer and the view; the view is built over the other two. Every
 * input method forwards to the view and then pumps, so the renderer holds the resulting frame
 * before the next call. Finders all go through all(), which orders nodes by layer and then by
 * position, and they throw runtime_error with a description of the node they looked for.
 */
#include "platform/ui/testing/tester.h"

#include <algorithm>
#include <stdexcept>

namespace tessivar::ui::testing {

namespace {

bool matches(const RenderNode& node, std::string_view text) {
  // Any kind matches on its text; only a text field also matches on its hint or label, so
  // find(textField, "Email") finds a field whose hint is "Email".
  return node.props.text == text || (node.kind == NodeKind::textField &&
                                     (node.props.hint == text || node.props.label == text));
}

const char* kindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::screen:
      return "screen";
    case NodeKind::dialog:
      return "dialog";
    case NodeKind::messageBar:
      return "messageBar";
    case NodeKind::appBar:
      return "appBar";
    case NodeKind::text:
      return "text";
    case NodeKind::button:
      return "button";
    case NodeKind::textField:
      return "textField";
    case NodeKind::checkBox:
      return "checkBox";
    case NodeKind::frame:
      return "frame";
    case NodeKind::list:
      return "list";
    case NodeKind::listRow:
      return "listRow";
    case NodeKind::spinner:
      return "spinner";
    case NodeKind::tapArea:
      return "tapArea";
  }
  // Reached only for a value outside the cases above.
  return "?";
}

std::string describe(NodeKind kind, std::string_view text) {
  // Used in finder errors, e.g. button with text "Yes".
  return std::string(kindName(kind)) + " with text \"" + std::string(text) + "\"";
}

}  // namespace

// Uses the manual-clock loop, so manual_ is set and advance() is available.
Tester::Tester(Size window) : Tester(runtime::makeManualClockLoop(), window) {}

Tester::Tester(std::unique_ptr<runtime::EventLoop> loop, Size window)
    : loop_(std::move(loop)),
      manual_(dynamic_cast<runtime::ManualClockLoop*>(loop_.get())),
      view_(std::make_unique<View>(*loop_, renderer_, window)) {}

void Tester::show(Widget screen) {
  view_->replaceScreen(std::move(screen));
  // Pumping here means the first frame is applied before any finder runs.
  pump();
}

void Tester::pump() {
  if (manual_) {
    manual_->runPending();
  } else {
    // Tasks run in the order posted: once a marker posted after them has run
    // twice in a row without a new frame, nothing the view asked for is left.
    int quietRounds = 0;
    // Example: a round that brings a frame resets the count to 0; two following rounds without one
    // end the pump after three rounds. Each round waits at most 10 seconds for its marker.
    while (quietRounds < 2) {
      const int frames = renderer_.frameCount();
      bool ran = false;
      loop_->post([&ran] { ran = true; });
      loop_->runUntil([&ran] { return ran; }, std::chrono::seconds(10));
      quietRounds = renderer_.frameCount() == frames ? quietRounds + 1 : 0;
    }
  }
}

void Tester::advance(std::chrono::milliseconds step) {
  if (!manual_) {
    // Over a real loop the clock runs by itself and cannot be moved.
    throw std::logic_error("advance() needs the manual-clock loop");
  }
  manual_->advanceClock(step);
  pump();
}

bool Tester::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The pump runs even after a timeout, so what the view did by then is shown.
  const bool reached = loop_->runUntil(done, timeout);
  pump();
  return reached;
}

std::vector<RenderNode> Tester::all(NodeKind kind) const {
  std::vector<RenderNode> found;
  // Layers follow the renderer's order, bottom up; a node in no listed layer is never returned.
  for (const NodeId layer : renderer_.layers()) {
    std::vector<RenderNode> inLayer;
    for (const auto& [id, node] : renderer_.nodes()) {
      if (node.kind == kind && renderer_.layerOf(id) == layer) {
        inLayer.push_back(node);
      }
    }
    // Sorted by y, then x; the stable sort keeps ascending id order for nodes at the same
    // position.
    std::stable_sort(inLayer.begin(), inLayer.end(), [](const RenderNode& a, const RenderNode& b) {
      return a.rect.y != b.rect.y ? a.rect.y < b.rect.y : a.rect.x < b.rect.x;
    });
    found.insert(found.end(), inLayer.begin(), inLayer.end());
  }
  return found;
}

std::vector<NodeId> Tester::ids(NodeKind kind) const {
  std::vector<NodeId> result;
  for (const RenderNode& node : all(kind)) {
    result.push_back(node.id);
  }
  return result;
}

NodeId Tester::find(NodeKind kind, std::string_view text) const {
  // 0 stands for nothing found yet; a second match throws at once instead of picking one.
  NodeId found = 0;
  for (const RenderNode& node : all(kind)) {
    if (matches(node, text)) {
      if (found != 0) {
        throw std::runtime_error("more than one " + describe(kind, text));
      }
      found = node.id;
    }
  }
  if (found == 0) {
    throw std::runtime_error("no " + describe(kind, text));
  }
  return found;
}

NodeId Tester::nth(NodeKind kind, std::size_t index) const {
  // The index is into all()'s order, so index 0 is the top-left node of the lowest layer holding
  // that kind.
  const auto nodes = all(kind);
  if (index >= nodes.size()) {
    throw std::runtime_error(std::string("no ") + kindName(kind) + " at index " +
                             std::to_string(index));
  }
  return nodes[index].id;
}

bool Tester::exists(NodeKind kind, std::string_view text) const {
  // Unlike find(), several matches are fine and none gives false.
  const auto nodes = all(kind);
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const RenderNode& node) { return matches(node, text); });
}

const RenderNode& Tester::node(NodeId id) const {
  auto it = renderer_.nodes().find(id);
  if (it == renderer_.nodes().end()) {
    throw std::runtime_error("node " + std::to_string(id) + " is not shown");
  }
  // The reference points into the renderer's map: a later update changes what it reads, and it
  // must not be used after a frame removes the node.
  return it->second;
}

std::vector<std::string> Tester::texts() const {
  std::vector<std::string> result;
  for (const RenderNode& node : all(NodeKind::text)) {
    result.push_back(node.props.text);
  }
  return result;
}

std::vector<std::string> Tester::textsIn(NodeId layer) const {
  std::vector<std::string> result;
  for (const RenderNode& node : all(NodeKind::text)) {
    if (renderer_.layerOf(node.id) == layer) {
      result.push_back(node.props.text);
    }
  }
  return result;
}

// The last bar in all()'s order, i.e. the one in the highest layer and, within it, lowest on
// screen.
std::optional<std::string> Tester::message() const {
  const auto bars = all(NodeKind::messageBar);
  if (bars.empty()) {
    return std::nullopt;
  }
  return bars.back().props.text;
}

void Tester::tap(NodeId id) {
  view_->tap(id);
  pump();
}

void Tester::enterText(NodeId field, std::string_view text) {
  // The renderer shows the text first, as a real control would, then the view is told and pumped.
  renderer_.userEdited(field, std::string(text));
  view_->editText(field, std::string(text));
  pump();
}

void Tester::typeText(NodeId field, std::string_view text) {
  for (const char c : text) {
    // Reads the field's text again for each character, so each step appends to what the view last
    // rendered: with "ab" shown, typing "c" enters "abc".
    enterText(field, node(field).props.text + c);
  }
}

void Tester::toggle(NodeId box) {
  view_->toggleCheckBox(box);
  pump();
}

void Tester::scroll(NodeId list, double offset) {
  view_->scrollList(list, offset);
  pump();
}

void Tester::tapRow(NodeId list, std::int64_t row) {
  view_->tapListRow(list, row);
  pump();
}

void Tester::tapBarrier() {
  // Dialogs come in layer order, so the last is the one in the highest layer.
  const auto open = ids(NodeKind::dialog);
  if (open.empty()) {
    throw std::runtime_error("no dialog is open");
  }
  view_->tapBarrier(open.back());
  pump();
}

}  // namespace tessivar::ui::testing
