// What a platform renderer gets from the toolkit and what it sends back.
//
// After each frame the toolkit hands the renderer a FrameUpdate: the laid-out
// tree of render nodes as removals, creations and updates against the frame
// before, so a renderer can keep one real control per node and touch only
// what changed. Only nodes that show something are in the tree; pure layout
// (columns, rows, gaps, centring, padding, unbordered boxes) has been resolved
// into the rects already.
//
// The tree has three kinds of roots, the layers: the current screen, each
// open dialog, and the transient message bar; FrameUpdate::layers lists them
// from the bottom to the top (screen, dialogs in the order opened, message
// bar). Only the top dialog takes input while one is open. A layer's rect is
// in window coordinates; every other node's rect is relative to the top-left
// corner of its layer (not of its parent), in logical pixels (96 DPI). A
// renderer scales lengths with the DPI it reported (FrameUpdate::dpi).
//
// How a Win32 renderer maps the kinds (a suggestion; see NodeKind):
//   screen -> the view's own client area   dialog -> an owned popup window
//                                                     over a dimming barrier
//   messageBar -> a strip at the bottom,    appBar -> a coloured strip
//                 its text child on it
//   text -> STATIC                          button -> BUTTON, owner-drawn
//   textField -> EDIT                       checkBox -> BUTTON BS_CHECKBOX,
//                                                       custom-drawn
//   frame -> a thin border drawn around rect
//   list -> owner-data list view (LVS_OWNERDATA), listRow -> its items
//   spinner -> progress bar (PBS_MARQUEE)   tapArea -> no control: taps
//   that land in its rect are reported with RendererInput::tap.
//
// Everything runs on the loop's thread: the toolkit calls applyFrame from a
// task on the event loop, and the renderer calls RendererInput from the same
// thread (on Windows: from its window procedures). A renderer does not report
// changes that it makes itself while applying a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/geometry.h"

namespace tessivar::ui {

// Stable for the life of a shown node; never reused; 0 is no node.
using NodeId = std::uint64_t;

enum class NodeKind : std::uint8_t {
  screen,      // layer: the current screen, rect = the whole content area
  dialog,      // layer: a modal dialog box; barrierDismissible
  messageBar,  // layer: the transient message at the bottom; text (the message as
               // given); its one child, a text, shows it in the lines that fit
  appBar,      // strip at the top of a screen; background; its title is a child text
  text,        // text, style; one line per "\n"; a trailing line end shows nothing;
               // what does not fit the rect is cut off
  button,      // text (label), style, enabled, buttonStyle, background, icon
  textField,   // text, style, enabled, hint, label, obscured, centred, digitsOnly,
               // maxLength, numericKeyboard
  checkBox,    // checked, enabled, background (fill colour when checked)
  frame,       // a thin border around rect
  list,        // rowCount, rowHeight, scrollOffset, firstRow, rowsBuilt; its children
               // are the built rows
  listRow,     // rowIndex; its children are the row's content; rect may lie partly
               // outside the list's rect (clip it)
  spinner,     // a spinning progress indicator
  tapArea,     // enabled; a tap inside rect counts
};

enum class ButtonStyle : std::uint8_t { raised, outlined, text };

enum class Icon : std::uint8_t { none, clear /* a cross */ };

struct TextStyle {
  double size = 14;
  int weight = 400;                // 400 normal, 700 bold
  std::string family{};            // empty: the platform's UI font; e.g. "RobotoMono"
  std::optional<double> height{};  // line height as a multiple of size; none: the font's own
  std::optional<Color> color{};    // none: the renderer's default for the place
  bool operator==(const TextStyle&) const = default;
};

// The properties of a node. One flat record for all kinds; each kind reads
// the fields named for it above and leaves the others at their defaults.
struct NodeProps {
  std::string text{};
  TextStyle style{};
  bool enabled = true;
  std::optional<Color> background{};

  // button
  ButtonStyle buttonStyle = ButtonStyle::raised;
  Icon icon = Icon::none;

  // textField; `text` is the field's content in clear also when obscured
  std::string hint{};
  std::string label{};  // floats centred above the text
  bool obscured = false;
  bool centred = false;
  bool digitsOnly = false;
  int maxLength = 0;  // 0: no limit
  bool numericKeyboard = false;

  // checkBox
  bool checked = false;

  // list: rows [firstRow, firstRow + rowsBuilt) exist as listRow children;
  // row i lies at y = list.y + i * rowHeight - scrollOffset.
  std::int64_t rowCount = 0;
  double rowHeight = 0;
  double scrollOffset = 0;
  std::int64_t firstRow = 0;
  std::int64_t rowsBuilt = 0;

  // listRow
  std::int64_t rowIndex = 0;

  // dialog: whether a tap on the barrier around it closes it
  bool barrierDismissible = false;

  bool operator==(const NodeProps&) const = default;
};

struct RenderNode {
  NodeId id = 0;
  NodeId parent = 0;  // 0 for layers
  NodeKind kind = NodeKind::screen;
  Rect rect{};  // layers: window coordinates; others: relative to their layer
  NodeProps props{};
  // The sibling before it under the same parent; 0 for the first and for
  // layers. Siblings stand in this order on screen (Tab follows it).
  NodeId previous = 0;
  bool operator==(const RenderNode&) const = default;
};

// One frame's changes, to be applied in this order: removals, creations,
// updates.
struct FrameUpdate {
  // Removed nodes, children before their parents. A removed layer's nodes
  // are all listed.
  std::vector<NodeId> removed{};
  // New nodes in tree order: a parent before its children, siblings in
  // order.
  std::vector<RenderNode> created{};
  // Nodes whose parent, rect, props or sibling before them changed, with
  // all their new values.
  std::vector<RenderNode> updated{};
  // Every layer now shown, bottom to top.
  std::vector<NodeId> layers{};
  Size window{};  // logical size of the content area
  int dpi = 96;
};

class Renderer {
 public:
  virtual ~Renderer() = default;

  virtual void applyFrame(const FrameUpdate& frame) = 0;

  // Logical size of `text` drawn in `style` (one line per "\n"). The
  // default estimates it from the font size; a platform renderer measures.
  virtual Size measureText(std::string_view text, const TextStyle& style) const;
};

// What a renderer reports; the toolkit's View implements it. Unknown or
// removed ids, disabled nodes and nodes below an open modal dialog are
// ignored. The toolkit answers in a later frame.
class RendererInput {
 public:
  virtual ~RendererInput() = default;

  // A press on a button or a tap inside a tap area.
  virtual void tap(NodeId node) = 0;
  // The field's whole text after the user changed it. It goes through the
  // field's filters and length limit as typing would; when the kept text
  // differs from `text`, the next frame updates the field with the kept text.
  virtual void editText(NodeId field, std::string text) = 0;
  // The user clicked a check box; the toolkit decides its new state.
  virtual void toggleCheckBox(NodeId box) = 0;
  // The list's new scroll offset in logical pixels (clamped by the toolkit).
  virtual void scrollList(NodeId list, double offset) = 0;
  // A click on row `row` of the list; ignored for a row that is not built.
  virtual void tapListRow(NodeId list, std::int64_t row) = 0;
  // A tap outside the dialog's box, or Escape / closing the dialog's
  // window; it closes only a dialog that is barrierDismissible.
  virtual void tapBarrier(NodeId dialog) = 0;
  // The content area's new logical size.
  virtual void resizeWindow(Size logical) = 0;
  virtual void setDpi(int dpi) = 0;
};

}  // namespace tessivar::ui
