// The toolkit bound to one window: it holds the current screen, the open
// dialogs and the transient message, builds and lays them out in frames on
// the event loop, and sends each frame's changes to the renderer. It is also
// where the renderer's input arrives.
//
// Frames: setState, navigation, dialogs, messages and input schedule a frame
// (one posted task, however many requests come before it). A frame first
// carries out pending navigation (the old screen's states are disposed, then
// the new screen's are inserted) and dialog closes, rebuilds what asked for
// it (parents before children), lays everything out, hands the changes to
// the renderer and then runs the post-frame callbacks registered before it.
//
// The View touches its renderer only in frames, so a renderer that takes
// the View as its RendererInput can be made first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/event_loop.h"
#include "platform/ui/element.h"
#include "platform/ui/renderer.h"
#include "platform/ui/theme.h"
#include "platform/ui/widget.h"

namespace tessivar::ui {

using DialogResult = std::optional<std::string>;

inline constexpr std::chrono::milliseconds kDefaultMessageDuration{4000};

class View;

// Refers to one shown dialog; closing it twice, or after the view is gone,
// does nothing.
class DialogHandle {
 public:
  DialogHandle() = default;
  void close(DialogResult result = std::nullopt) const;
  bool isOpen() const;

 private:
  friend class View;
  DialogHandle(std::weak_ptr<View*> view, std::uint64_t id) : view_(std::move(view)), id_(id) {}
  std::weak_ptr<View*> view_;
  std::uint64_t id_ = 0;
};

struct DialogOptions {
  // Whether a tap outside the dialog closes it (with no result).
  bool barrierDismissible = true;
};

// An application shell (app_shell.h) as the view sees it.
class ScreenHost {
 public:
  // Shows `screen` in place of the shell's current screen.
  virtual void showScreen(Widget screen) = 0;
  virtual const Theme& theme() const = 0;

 protected:
  ~ScreenHost() = default;
};

class View final : public RendererInput {
 public:
  View(runtime::EventLoop& loop, Renderer& renderer, Size window, int dpi = 96);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  runtime::EventLoop& loop() const { return loop_; }
  const Renderer& renderer() const { return renderer_; }

  // Shows `screen` in place of the current one (also the first one) at the
  // next frame; inside the application shell while one is shown.
  void replaceScreen(Widget screen);

  // The shown shell's theme, else the toolkit's own.
  const Theme& theme() const;

  // Opens a modal dialog over everything shown; `builder` makes its content
  // once, given the dialog's handle. `onClosed` runs (on the loop) with the
  // result after the dialog closed: the text given to close(), or none for a
  // tap on the barrier.
  DialogHandle showDialog(std::function<Widget(DialogHandle)> builder, DialogOptions options = {},
                          std::function<void(DialogResult)> onClosed = {});

  // A message at the bottom of the window for `duration` of loop time; a
  // new message replaces the one shown.
  void showMessage(std::string text, std::chrono::milliseconds duration = kDefaultMessageDuration);

  // Runs `callback` once after the next frame (and asks for that frame).
  void addPostFrameCallback(std::function<void()> callback);

  // The width of the window's content area in logical pixels.
  double contentWidth() const { return window_.width; }
  Size windowSize() const { return window_; }
  int dpi() const { return dpi_; }

  void scheduleFrame();

  // RendererInput.
  void tap(NodeId node) override;
  void editText(NodeId field, std::string text) override;
  void toggleCheckBox(NodeId box) override;
  void scrollList(NodeId list, double offset) override;
  void tapListRow(NodeId list, std::int64_t row) override;
  void tapBarrier(NodeId dialog) override;
  void resizeWindow(Size logical) override;
  void setDpi(int dpi) override;

  // For elements.
  void scheduleBuild(Element& element);
  void elementRemoved(Element& element);
  void attachShell(ScreenHost* shell) { shell_ = shell; }
  void detachShell(ScreenHost* shell) {
    if (shell_ == shell) {
      shell_ = nullptr;
    }
  }

 private:
  friend class DialogHandle;
  struct Dialog {
    std::uint64_t id = 0;
    std::function<Widget(DialogHandle)> builder;
    bool barrierDismissible = true;
    std::function<void(DialogResult)> onClosed;
    bool open = true;
    std::unique_ptr<Element> layer;
  };

  void drawFrame();
  void applyNavigation();
  void buildDirty();
  void layoutLayers();
  FrameUpdate emitFrame();
  // `previous`: the last node emitted under `parent`, which this element's
  // nodes follow.
  void emit(Element& element, Point origin, NodeId parent, NodeId& previous, FrameUpdate& frame);
  void dropNodes(Element& element);
  void emitLayer(Element& layer, Rect rect, FrameUpdate& frame);
  void emitMessage(FrameUpdate& frame);
  // Sends `node` as made (giving it its id) or changed since `sent`.
  void sendMessageNode(RenderNode& node, NodeId& id, RenderNode& sent, FrameUpdate& frame);
  void closeDialog(std::uint64_t id, DialogResult result);
  Dialog* findDialog(std::uint64_t id);
  Element* inputTarget(NodeId node) const;
  Element* topLayer() const;
  void markAllDirty(Element& element);
  void post(std::function<void()> task);
  std::unique_ptr<Element> mountLayer(NodeKind kind, Widget child, bool barrierDismissible);

  runtime::EventLoop& loop_;
  Renderer& renderer_;
  Size window_;
  int dpi_;

  std::unique_ptr<Element> screen_;
  ScreenHost* shell_ = nullptr;  // inside screen_
  Widget pendingScreen_;
  std::vector<Dialog> dialogs_;
  std::uint64_t nextDialogId_ = 1;

  std::optional<std::string> message_;
  runtime::TimerId messageTimer_ = 0;
  NodeId messageNode_ = 0;
  RenderNode messageSent_;
  NodeId messageTextNode_ = 0;  // the bar's text, in its lines
  RenderNode messageTextSent_;

  std::vector<Element*> dirty_;
  std::unordered_map<NodeId, Element*> nodes_;
  std::vector<NodeId> removed_;
  NodeId nextNodeId_ = 1;
  std::vector<std::function<void()>> postFrame_;
  bool frameScheduled_ = false;

  // Tasks posted to the loop and dialog handles hold it weakly, so nothing
  // reaches a view that is gone.
  std::shared_ptr<View*> self_;
};

}  // namespace tessivar::ui
