/*
 * The View only records requests from states, dialogs, messages and renderer input and calls
 * scheduleFrame, which has at most one drawFrame posted at a time. drawFrame applies navigation
 * and dialog closes, rebuilds dirty elements shallowest first, lays out the screen and dialog
 * layers, then compares each element with the RenderNode it last sent, building one FrameUpdate of
 * created, updated and removed nodes. nodes_ maps node ids back to elements so that input can
 * reach them. self_ points to the view; tasks, timers and dialog handles hold it weakly, and the
 * destructor resets it first.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/ui/text_wrap.h"

namespace tessivar::ui {

namespace {

// Room kept free around a dialog, and the message bar's inner margins.
constexpr double kDialogMarginX = 40;
constexpr double kDialogMarginY = 24;
constexpr double kMessageMarginX = 16;
constexpr double kMessageMarginY = 14;

// The root of a screen or a dialog.
struct LayerSpec {
  NodeKind kind = NodeKind::screen;
  Widget child;
  bool barrierDismissible = false;
  static std::unique_ptr<Element> createElement();
};

class LayerElement final : public SpecElement<LayerSpec> {
 public:
  std::optional<NodeKind> renderKind() const override { return spec().kind; }
  NodeProps renderProps() const override {
    NodeProps props;
    props.barrierDismissible = spec().barrierDismissible;
    return props;
  }

 protected:
  std::vector<Widget> childWidgets() override { return {spec().child}; }
  Size layout(Constraints c) override {
    const Size content = Element::layout(c);
    // A screen fills all the space it is given; a dialog keeps the size of its content, which
    // emitFrame then centres.
    return spec().kind == NodeKind::screen ? Size{c.maxWidth, c.maxHeight} : content;
  }
};

std::unique_ptr<Element> LayerSpec::createElement() {
  return std::make_unique<LayerElement>();
}

// No exception crosses the event loop or a renderer's window procedure.
template <class F>
void guarded(const char* where, F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessivar ui: %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "tessivar ui: %s: unknown exception\n", where);
  }
}

// Climbs to the layer element holding `element`: mountLayer gives layers no parent.
Element* rootOf(Element* element) {
  while (element->parent() != nullptr) {
    element = element->parent();
  }
  return element;
}

}  // namespace

void DialogHandle::close(DialogResult result) const {
  // The lock fails once the View's destructor has reset self_.
  if (auto view = view_.lock()) {
    (*view)->closeDialog(id_, std::move(result));
  }
}

bool DialogHandle::isOpen() const {
  auto view = view_.lock();
  if (!view) {
    return false;
  }
  const View::Dialog* dialog = (*view)->findDialog(id_);
  // A closed dialog stays in dialogs_ until the next frame, so the open flag is checked as well.
  return dialog != nullptr && dialog->open;
}

View::View(runtime::EventLoop& loop, Renderer& renderer, Size window, int dpi)
    : loop_(loop),
      renderer_(renderer),
      window_(window),
      dpi_(dpi),
      self_(std::make_shared<View*>(this)) {}

View::~View() {
  // Reset first, so tasks already posted and the message timer find the view gone while it is torn
  // down.
  self_.reset();
  if (messageTimer_ != 0) {
    loop_.cancelTimer(messageTimer_);
  }
  guarded("removing the dialogs", [&] {
    // Dialogs are unmounted newest first, then the screen, so states in upper layers are disposed
    // before the ones below.
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
      if (it->layer) {
        it->layer->unmount();
      }
    }
  });
  guarded("removing the screen", [&] {
    if (screen_) {
      screen_->unmount();
    }
  });
}

void View::post(std::function<void()> task) {
  loop_.post([weak = std::weak_ptr<View*>(self_), task = std::move(task)] {
    // The task runs only while the view exists, and it runs guarded so that a throwing task stops
    // at this point.
    if (weak.lock()) {
      guarded("a task of the view", task);
    }
  });
}

void View::scheduleFrame() {
  // frameScheduled_ stays true until drawFrame starts, so any number of requests before then make
  // one posted frame.
  if (frameScheduled_) {
    return;
  }
  frameScheduled_ = true;
  post([this] { drawFrame(); });
}

const Theme& View::theme() const {
  static constexpr Theme kToolkitTheme{};
  return shell_ != nullptr ? shell_->theme() : kToolkitTheme;
}

void View::replaceScreen(Widget screen) {
  pendingScreen_ = std::move(screen);
  scheduleFrame();
}

DialogHandle View::showDialog(std::function<Widget(DialogHandle)> builder, DialogOptions options,
                              std::function<void(DialogResult)> onClosed) {
  Dialog dialog;
  // Ids start at 1 and are not reused, so a handle to an erased dialog finds nothing.
  dialog.id = nextDialogId_++;
  dialog.builder = std::move(builder);
  dialog.barrierDismissible = options.barrierDismissible;
  dialog.onClosed = std::move(onClosed);
  // The layer is mounted, and builder called, at the next frame in applyNavigation.
  dialogs_.push_back(std::move(dialog));
  scheduleFrame();
  return DialogHandle(self_, dialogs_.back().id);
}

View::Dialog* View::findDialog(std::uint64_t id) {
  auto it =
      std::find_if(dialogs_.begin(), dialogs_.end(), [id](const Dialog& d) { return d.id == id; });
  // The pointer points into dialogs_ and lasts only until the vector next changes.
  return it != dialogs_.end() ? &*it : nullptr;
}

void View::closeDialog(std::uint64_t id, DialogResult result) {
  Dialog* dialog = findDialog(id);
  // A second close, or a close for an erased dialog, does nothing, so only the first result
  // reaches onClosed.
  if (dialog == nullptr || !dialog->open) {
    return;
  }
  // The layer goes at the next frame, not now: the code closing it may be a
  // method of a State inside it.
  dialog->open = false;
  if (dialog->onClosed) {
    // onClosed is moved out, so it can run only once, and it runs in its own posted task rather
    // than inside this call.
    post(
        [onClosed = std::move(dialog->onClosed), result = std::move(result)] { onClosed(result); });
  }
  scheduleFrame();
}

void View::showMessage(std::string text, std::chrono::milliseconds duration) {
  // Cancelling the earlier timer keeps it from clearing the new text.
  if (messageTimer_ != 0) {
    loop_.cancelTimer(messageTimer_);
  }
  message_ = std::move(text);
  messageTimer_ = loop_.setTimer(duration, [weak = std::weak_ptr<View*>(self_)] {
    if (auto self = weak.lock()) {
      View& view = **self;
      view.message_.reset();
      // Zeroing the id keeps the destructor and the next showMessage from cancelling a timer that
      // has already fired.
      view.messageTimer_ = 0;
      view.scheduleFrame();
    }
  });
  scheduleFrame();
}

void View::addPostFrameCallback(std::function<void()> callback) {
  postFrame_.push_back(std::move(callback));
  scheduleFrame();
}

void View::scheduleBuild(Element& element) {
  dirty_.push_back(&element);
  scheduleFrame();
}

void View::elementRemoved(Element& element) {
  // buildDirty dereferences every pointer in dirty_, so a removed element must leave it.
  std::erase(dirty_, &element);
  if (element.nodeId != 0) {
    // The id goes into removed_, so the next frame tells the renderer to drop the node.
    removed_.push_back(element.nodeId);
    nodes_.erase(element.nodeId);
    element.nodeId = 0;
  }
}

std::unique_ptr<Element> View::mountLayer(NodeKind kind, Widget child, bool barrierDismissible) {
  Widget widget(LayerSpec{kind, std::move(child), barrierDismissible});
  auto layer = widget.node().createElement();
  layer->mount(nullptr, *this, std::move(widget));
  return layer;
}

void View::drawFrame() {
  frameScheduled_ = false;
  applyNavigation();
  buildDirty();
  layoutLayers();
  const FrameUpdate frame = emitFrame();
  renderer_.applyFrame(frame);
  // Moved out before running, so a callback added by one of these waits for the next frame.
  auto callbacks = std::move(postFrame_);
  postFrame_.clear();
  for (auto& callback : callbacks) {
    guarded("a post-frame callback", callback);
  }
}

void View::applyNavigation() {
  if (pendingScreen_) {
    Widget next = std::move(pendingScreen_);
    // Cleared so that the moved-from widget does not count as pending next frame.
    pendingScreen_ = Widget();
    // With a shell attached, the shell swaps its own content, and screen_ stays mounted.
    if (shell_ != nullptr) {
      shell_->showScreen(std::move(next));
    } else {
      if (screen_) {
        screen_->unmount();
        screen_.reset();
      }
      screen_ = mountLayer(NodeKind::screen, std::move(next), false);
    }
  }
  for (Dialog& dialog : dialogs_) {
    // Closed dialogs are unmounted here and then erased, in the order they were opened.
    if (!dialog.open && dialog.layer) {
      dialog.layer->unmount();
      dialog.layer.reset();
    }
  }
  std::erase_if(dialogs_, [](const Dialog& d) { return !d.open; });
  for (Dialog& dialog : dialogs_) {
    // Only dialogs without a layer are mounted, and a layer stays until its dialog is erased, so
    // builder runs once per dialog.
    if (!dialog.layer) {
      dialog.layer = mountLayer(NodeKind::dialog, dialog.builder(DialogHandle(self_, dialog.id)),
                                dialog.barrierDismissible);
    }
  }
}

void View::buildDirty() {
  while (!dirty_.empty()) {
    // Shallowest first, because a parent's rebuild may rebuild or remove its children; removed
    // ones have already left dirty_, and needsBuild skips children the parent has already rebuilt.
    auto next = std::min_element(dirty_.begin(), dirty_.end(),
                                 [](Element* a, Element* b) { return a->depth() < b->depth(); });
    Element* element = *next;
    dirty_.erase(next);
    if (element->needsBuild()) {
      element->rebuild();
    }
  }
}

void View::layoutLayers() {
  if (screen_) {
    screen_->layoutIn({window_.width, window_.height});
  }
  for (Dialog& dialog : dialogs_) {
    // Every dialog has a layer after applyNavigation. A dialog may use the window less its
    // margins: 800×600 gives at most 720×552.
    dialog.layer->layoutIn({std::max(0.0, window_.width - 2 * kDialogMarginX),
                            std::max(0.0, window_.height - 2 * kDialogMarginY)});
  }
}

FrameUpdate View::emitFrame() {
  FrameUpdate frame;
  if (screen_) {
    emitLayer(*screen_, {0, 0, window_.width, window_.height}, frame);
  }
  for (Dialog& dialog : dialogs_) {
    const Size s = dialog.layer->size;
    // Centred in the window: a 300×200 dialog in 800×600 is placed at (250, 200).
    emitLayer(*dialog.layer,
              {(window_.width - s.width) / 2, (window_.height - s.height) / 2, s.width, s.height},
              frame);
  }
  emitMessage(frame);
  // Ids gathered since the last frame by elementRemoved, dropNodes and emitMessage.
  frame.removed = std::move(removed_);
  removed_.clear();
  frame.window = window_;
  frame.dpi = dpi_;
  return frame;
}

void View::emitLayer(Element& layer, Rect rect, FrameUpdate& frame) {
  // A layer node has no parent and no preceding sibling.
  RenderNode node{layer.nodeId, 0, *layer.renderKind(), rect, layer.renderProps()};
  if (node.id == 0) {
    node.id = layer.nodeId = nextNodeId_++;
    nodes_[node.id] = &layer;
    frame.created.push_back(node);
  } else if (node != layer.lastSent) {
    frame.updated.push_back(node);
  }
  layer.lastSent = node;
  // Layers are listed in drawing order: the screen, dialogs oldest first, then the message bar.
  frame.layers.push_back(node.id);
  NodeId previous = 0;
  for (const auto& child : layer.children()) {
    emit(*child, {0, 0}, node.id, previous, frame);
  }
}

void View::dropNodes(Element& element) {
  for (const auto& child : element.children()) {
    dropNodes(*child);
  }
  if (element.nodeId != 0) {
    removed_.push_back(element.nodeId);
    nodes_.erase(element.nodeId);
    element.nodeId = 0;
  }
}

void View::emit(Element& element, Point origin, NodeId parent, NodeId& previous,
                FrameUpdate& frame) {
  // Positions are relative to the nearest ancestor with a node. A child at (5,5) inside a pure
  // layout element at (10,0) gets (15,5).
  const Point at{origin.x + element.offset.x, origin.y + element.offset.y};
  const auto kind = element.renderKind();
  if (element.nodeId != 0 && kind != element.lastSent.kind) {
    // A node cannot change its kind (a box that gained or lost its border):
    // it and the nodes below it are made anew.
    dropNodes(element);
  }
  if (!kind) {
    // Pure layout: its nodes are siblings of the ones around it.
    for (const auto& child : element.children()) {
      // The same parent and the same `previous` are passed on, so the sibling chain runs on
      // through the layout element's children.
      emit(*child, at, parent, previous, frame);
    }
    return;
  }
  RenderNode node{element.nodeId,
                  parent,
                  *kind,
                  Rect{at.x, at.y, element.size.width, element.size.height},
                  element.renderProps(),
                  previous};
  if (node.id == 0) {
    node.id = element.nodeId = nextNodeId_++;
    nodes_[node.id] = &element;
    frame.created.push_back(node);
  } else if (node != element.lastSent) {
    frame.updated.push_back(node);
  }
  element.lastSent = node;
  // The next sibling under the same parent is placed after this node.
  previous = node.id;
  NodeId lastChild = 0;
  for (const auto& child : element.children()) {
    emit(*child, at, node.id, lastChild, frame);
  }
}

void View::emitMessage(FrameUpdate& frame) {
  if (!message_) {
    // Children before their parents.
    for (NodeId* id : {&messageTextNode_, &messageNode_}) {
      if (*id != 0) {
        removed_.push_back(std::exchange(*id, 0));
      }
    }
    return;
  }
  // Every line shows: the text wraps inside the bar's margins, and the bar
  // grows upward from the bottom edge to hold it.
  const TextStyle style{};
  const double textWidth = std::max(0.0, window_.width - 2 * kMessageMarginX);
  // Lines are broken by the renderer's own measure of the default style.
  std::string lines = wrapText(*message_, textWidth, [&](std::string_view line) {
    return renderer_.measureText(line, style).width;
  });
  // The height is measured on the wrapped lines, so the bar is their height plus 28.
  const double textHeight = renderer_.measureText(lines, style).height;
  const double height = textHeight + 2 * kMessageMarginY;

  RenderNode bar{messageNode_, 0, NodeKind::messageBar,
                 Rect{0, window_.height - height, window_.width, height}, NodeProps{}};
  // The bar carries the unwrapped message, while its text child shows the wrapped lines.
  bar.props.text = *message_;
  sendMessageNode(bar, messageNode_, messageSent_, frame);
  // sendMessageNode has already filled bar.id, so both the layer list and the text's parent get
  // the real id.
  frame.layers.push_back(bar.id);

  RenderNode text{messageTextNode_, bar.id, NodeKind::text,
                  Rect{kMessageMarginX, kMessageMarginY, textWidth, textHeight}, NodeProps{}};
  text.props.text = std::move(lines);
  text.props.style = style;
  sendMessageNode(text, messageTextNode_, messageTextSent_, frame);
}

void View::sendMessageNode(RenderNode& node, NodeId& id, RenderNode& sent, FrameUpdate& frame) {
  if (id == 0) {
    node.id = id = nextNodeId_++;
    frame.created.push_back(node);
  } else if (node != sent) {
    frame.updated.push_back(node);
  }
  sent = node;
}

Element* View::topLayer() const {
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
    // A dialog shown but not yet mounted does not count as the top layer.
    if (it->open && it->layer) {
      return it->layer.get();
    }
  }
  return screen_.get();
}

Element* View::inputTarget(NodeId node) const {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) {
    return nullptr;
  }
  Element* element = it->second;
  // Input reaches only enabled elements in the top layer, so a tap on the screen under an open
  // dialog is dropped.
  if (rootOf(element) != topLayer() || !element->enabled()) {
    return nullptr;
  }
  return element;
}

void View::tap(NodeId node) {
  if (Element* element = inputTarget(node)) {
    guarded("a tap", [&] { element->onTap(); });
  }
}

void View::editText(NodeId field, std::string text) {
  if (Element* element = inputTarget(field)) {
    guarded("a text edit", [&] { element->onEdit(std::move(text)); });
  }
}

void View::toggleCheckBox(NodeId box) {
  if (Element* element = inputTarget(box)) {
    guarded("a check box", [&] { element->onToggle(); });
  }
}

void View::scrollList(NodeId list, double offset) {
  if (Element* element = inputTarget(list)) {
    guarded("a scroll", [&] { element->onScroll(offset); });
  }
}

void View::tapListRow(NodeId list, std::int64_t row) {
  if (Element* element = inputTarget(list)) {
    guarded("a tap on a row", [&] { element->onRowTap(row); });
  }
}

void View::tapBarrier(NodeId dialog) {
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
    if (!it->open || !it->layer) {
      continue;
    }
    // Only the top dialog's barrier can be tapped.
    if (it->layer->nodeId == dialog && it->barrierDismissible) {
      closeDialog(it->id, std::nullopt);
    }
    // The search stops at the newest open, mounted dialog, whether or not the tap closed it.
    return;
  }
}

void View::resizeWindow(Size logical) {
  // An unchanged size does nothing, so repeated resize events cause no rebuild.
  if (logical == window_) {
    return;
  }
  window_ = logical;
  // Builds may read the content width.
  if (screen_) {
    // Every element is marked, since any build may depend on the window size.
    markAllDirty(*screen_);
  }
  for (Dialog& dialog : dialogs_) {
    if (dialog.layer) {
      markAllDirty(*dialog.layer);
    }
  }
  scheduleFrame();
}

void View::markAllDirty(Element& element) {
  element.markNeedsBuild();
  for (const auto& child : element.children()) {
    markAllDirty(*child);
  }
}

void View::setDpi(int dpi) {
  // A dpi of zero or less is ignored.
  if (dpi > 0 && dpi != dpi_) {
    dpi_ = dpi;
    scheduleFrame();
  }
}

}  // namespace tessivar::ui
