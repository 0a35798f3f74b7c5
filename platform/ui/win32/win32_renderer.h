// The Win32 renderer: one real child control per render node that shows one
// (STATIC, BUTTON, EDIT, an owner-data list view, a marquee progress bar),
// app bars and thin frames painted by the window they lie in, dialogs as
// popup windows owned by the view's top-level window, which they disable
// while open, over a barrier that dims the view. Buttons are owner-drawn in
// the toolkit's styles and check boxes custom-drawn, so they stay real
// controls that tests and screen readers find by their texts. Each frame
// touches only what changed. Input from the controls goes back through
// RendererInput.
//
// Tab and Shift+Tab move the focus between the tab stops of the view, or of
// a dialog, in the order the nodes stand in the tree; a dialog takes the
// focus as it opens and gives it back as it closes. A list's rows never
// take the list view's own selection or focus: what is picked shows in the
// rows' check squares only.
//
// The view's window procedure must hand its messages to handleViewMessage
// (the engine binding does): the controls report to their parent.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui/renderer.h"
#include "platform/ui/win32/dialog_barrier.h"
#include "platform/ui/win32/fonts.h"
#include "platform/win32/owned.h"

namespace tessivar::ui {

class Win32Renderer final : public Renderer {
 public:
  // `frameDrawn` runs after each applied frame.
  Win32Renderer(HWND view, RendererInput& input, std::function<void()> frameDrawn);
  ~Win32Renderer() override;

  Win32Renderer(const Win32Renderer&) = delete;
  Win32Renderer& operator=(const Win32Renderer&) = delete;

  void applyFrame(const FrameUpdate& frame) override;
  Size measureText(std::string_view text, const TextStyle& style) const override;

  // A message of the view window; the result when the renderer handled it.
  std::optional<LRESULT> handleViewMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The installed fonts changed: every control gets its font made anew.
  void reloadFonts();
  // Paints every layer again.
  void redraw();

  // The control that shows a node (a dialog's own window for a dialog), or
  // null when the node has none.
  HWND windowOf(NodeId node) const;
  // The barrier behind the open dialogs (null before the first dialog).
  HWND barrierWindow() const { return barrier_.window(); }

 private:
  struct Shown {
    RenderNode node;
    NodeId layer = 0;
    NodeId row = 0;                // the list row it belongs to (itself for a row), 0 outside lists
    std::vector<NodeId> children;  // in the order made; inSiblingOrder gives the tree's
    win32::UniqueWindow control;   // a dialog's popup window for a dialog
    win32::UniqueWindow label;     // a text field's floating label
    NodeId focusBefore = 0;        // a dialog's: the control that had the focus as it opened
  };

  static LRESULT CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK controlKeys(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR id, DWORD_PTR self);
  static LRESULT CALLBACK listInput(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR id, DWORD_PTR self);
  std::optional<LRESULT> listMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT dialogMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> handleLayerMessage(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);

  void remove(NodeId id);
  void create(const RenderNode& node);
  void update(const RenderNode& node);
  void makeControl(Shown& shown);
  void placeControl(const Shown& shown);
  void applyProps(Shown& shown, const NodeProps* before);
  void fitRowHeight(Shown& list);
  void finishFrame(const FrameUpdate& frame);

  HWND layerWindow(NodeId layer) const;
  POINT layerOrigin(NodeId layer) const;  // physical offset of the layer in its window
  const Shown* find(NodeId id) const;
  Shown* find(NodeId id);
  std::optional<Color> backgroundBehind(const Shown& shown) const;
  HBRUSH brush(Color color);

  struct CheckImages {
    win32::UniqueImageList images;
    Color fill = colors::kPrimary;
    int dpi = 0;
    double rowHeight = 0;
  };

  std::optional<LRESULT> colourControl(HDC dc, HWND control);
  Color colourBehind(const Shown& shown) const;
  void drawButton(const DRAWITEMSTRUCT& item);
  std::optional<LRESULT> drawCheckBox(const Shown& box, NMCUSTOMDRAW& draw);
  void paintLayer(HWND window, HDC dc);
  void barrierTapped();
  void showCheckImages(const Shown& list, Color fill, bool reinstall);
  void tapAt(HWND window, POINT physical);
  // Enter on a button presses it, as Space does; whether `control` is one.
  bool pressedByEnter(HWND control, LPARAM keyData);
  // Moves the focus on from `from` (a control of `surface`, or `surface`).
  void tabWithin(HWND surface, HWND from);
  std::vector<HWND> tabStopsIn(HWND surface) const;
  std::vector<NodeId> inSiblingOrder(const std::vector<NodeId>& siblings) const;
  std::optional<LRESULT> listNotification(const Shown& list, NMHDR* header);
  void reportScroll(const Shown& list);
  void scrollListTo(const Shown& list);
  void refreshLists();
  void enableDialogs();
  void coverWithBarrier();
  void settleFocus();

  HWND view_;
  RendererInput& input_;
  std::function<void()> frameDrawn_;
  int dpi_ = 96;
  bool applying_ = false;  // changes made while applying a frame are not reported
  std::uint64_t nextOrder_ = 0;

  std::unordered_map<NodeId, Shown> nodes_;
  std::unordered_map<NodeId, std::uint64_t> order_;  // tree order of creation, for hit tests
  std::unordered_map<HWND, NodeId> byWindow_;
  std::vector<NodeId> layers_;
  // list -> (row index -> row node), for the list view's item texts
  std::unordered_map<NodeId, std::map<std::int64_t, NodeId>> listRows_;
  std::unordered_map<NodeId, std::int64_t> reportedTopRow_;
  std::vector<NodeId> listsToRefresh_;
  std::unordered_map<NodeId, win32::UniqueImageList> rowHeights_;
  std::unordered_map<NodeId, CheckImages> checkImages_;
  bool ownerDisabled_ = false;
  std::vector<NodeId> openedDialogs_;             // in this frame
  std::vector<NodeId> focusToGiveBack_;           // by the dialogs closed in this frame
  std::pair<HWND, int> pressedRow_{nullptr, -1};  // the list and row the button went down on

  mutable std::unique_ptr<Fonts> fonts_;
  std::map<std::uint32_t, win32::UniqueBrush> brushes_;
  DialogBarrier barrier_;
};

}  // namespace tessivar::ui
