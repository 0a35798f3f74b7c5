// For the Win32 renderer's tests: a hidden top-level window holding a view
// window whose messages go to the renderer, input recorded as text lines, and
// short ways to write render nodes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/manual_clock_loop.h"
#include "platform/ui/renderer.h"
#include "platform/ui/view.h"
#include "platform/ui/win32/win32_renderer.h"

namespace tessivar::ui::rendertest {

class RecordedInput final : public RendererInput {
 public:
  void tap(NodeId node) override { add("tap " + std::to_string(node)); }
  void editText(NodeId field, std::string text) override {
    add("edit " + std::to_string(field) + " " + text);
  }
  void toggleCheckBox(NodeId box) override { add("toggle " + std::to_string(box)); }
  void scrollList(NodeId list, double offset) override {
    add("scroll " + std::to_string(list) + " " + std::to_string(static_cast<long>(offset)));
  }
  void tapListRow(NodeId list, std::int64_t row) override {
    add("row " + std::to_string(list) + " " + std::to_string(row));
  }
  void tapBarrier(NodeId dialog) override { add("barrier " + std::to_string(dialog)); }
  void resizeWindow(Size logical) override {
    add("resize " + std::to_string(static_cast<long>(logical.width)) + "x" +
        std::to_string(static_cast<long>(logical.height)));
  }
  void setDpi(int dpi) override { add("dpi " + std::to_string(dpi)); }

  std::vector<std::string> events;

 private:
  void add(std::string event) { events.push_back(std::move(event)); }
};

// A top-level window with a view child whose messages go to the renderer
// set on it. The top-level window gives the focus to the view whenever it is
// activated, as tessivar.exe's window does; it is shown only on request.
class ViewWindows {
 public:
  explicit ViewWindows(SIZE view = {600, 440});
  ~ViewWindows();
  ViewWindows(const ViewWindows&) = delete;
  ViewWindows& operator=(const ViewWindows&) = delete;

  HWND owner() const { return owner_; }
  HWND view() const { return view_; }
  void setRenderer(Win32Renderer* renderer);

 private:
  static LRESULT CALLBACK ownerProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND owner_ = nullptr;
  HWND view_ = nullptr;
};

// A renderer on the view of ViewWindows, its input recorded.
class RendererHarness {
 public:
  RendererHarness();
  ~RendererHarness();

  HWND owner() const { return windows_.owner(); }
  HWND view() const { return windows_.view(); }
  Win32Renderer& renderer() { return *renderer_; }

  RecordedInput input;
  int framesDrawn = 0;

 private:
  ViewWindows windows_;
  std::unique_ptr<Win32Renderer> renderer_;
};

// The toolkit's View drawn by the renderer on a view of `window` logical
// pixels at `dpi`, over a loop whose clock stands still (a message stays
// until the test moves it on): what a screen shows through the real layout,
// fonts and controls.
class ToolkitHarness {
 public:
  explicit ToolkitHarness(Size window = {400, 350}, int dpi = 96);
  ~ToolkitHarness();

  HWND owner() const { return windows_.owner(); }
  HWND view() const { return windows_.view(); }
  View& toolkit() { return toolkit_; }
  Win32Renderer& renderer() { return renderer_; }
  runtime::ManualClockLoop& loop() { return loop_; }

  // Runs the loop's tasks (frames among them) and the thread's messages.
  void pump();

 private:
  ViewWindows windows_;
  runtime::ManualClockLoop loop_;
  // The renderer reports to the View, made after it: the View reaches its
  // renderer only in frames.
  Win32Renderer renderer_;
  View toolkit_;
};

RenderNode node(NodeId id, NodeId parent, NodeKind kind, Rect rect, NodeProps props = {});
NodeProps withText(std::string text);

inline constexpr NodeId kScreen = 1;

// A first frame: the screen layer (600 by 440) and `nodes` on it.
FrameUpdate screenWith(std::vector<RenderNode> nodes, int dpi = 96);
// A later frame that updates `nodes`.
FrameUpdate updating(std::vector<RenderNode> nodes, std::vector<NodeId> layers = {kScreen});

// What a window shows of its client area, painted into memory by
// PrintWindow, so colours can be read wherever the window lies. Where the
// window paints nothing, `under` shows.
class Picture {
 public:
  explicit Picture(HWND window, Color under = Color{0xFF000000});
  int width() const { return width_; }
  int height() const { return height_; }
  Color at(int x, int y) const;
  // The pixel of the area that differs most from `from`: the ink on it.
  Color mostDifferent(RECT area, Color from) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// Colours as "#RRGGBB", for readable failures.
std::string hex(Color colour);
// Whether each channel differs by at most `tolerance`.
bool closeTo(Color a, Color b, int tolerance);

std::wstring textOf(HWND window);
std::string classOf(HWND window);
void drainMessages();

}  // namespace tessivar::ui::rendertest
