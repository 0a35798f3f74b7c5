/*
 * Mirrors the toolkit's render tree onto native Win32 windows and turns the user's input on those
 * windows back into RendererInput calls. applyFrame applies each FrameUpdate in a fixed order:
 * removals, then creations, then updates. It keeps one Shown record per NodeId in nodes_, plus
 * side maps: byWindow_ maps a window handle back to its node, listRows_ maps row indices to row
 * nodes, order_ holds creation order, and there are per-list image lists. A node's layer decides
 * where its control lives: a dialog gets its own popup, and every other layer shares the view.
 * Messages come back through handleViewMessage, dialogProcedure and three subclass procedures;
 * applying_ mutes that input while a frame is being applied. finishFrame then refreshes lists,
 * enables dialogs, places the barrier and settles focus, in that order.
 */
#include "platform/ui/win32/win32_renderer.h"

#include <commctrl.h>

#include <algorithm>
#include <unordered_set>

#include "platform/ui/win32/control_painting.h"
#include "platform/ui/win32/dpi_scale.h"
#include "platform/ui/win32/gdi.h"
#include "platform/ui/win32/keyboard_focus.h"
#include "platform/ui/win32/wide_text.h"

// The linker places this symbol at the start of the module's own image, so its address is the
// HINSTANCE of the module holding this code, even when that module is a DLL rather than the
// executable.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace tessivar::ui {
namespace {

// Registered once per module by registerDialogClass and unregistered in the destructor.
constexpr wchar_t kDialogClass[] = L"TessivarDialog";
constexpr Color kMessageBarBackground{0xFF323232};
// Texts on the message bar and on app bars, which lie on dark and primary
// colours.
constexpr Color kOnColouredText{0xFFFFFFFF};
constexpr Color kFrameColour{0xFF9E9E9E};
constexpr wchar_t kPasswordChar = L'\u25CF';
constexpr wchar_t kClearIcon[] = L"\u2715";

HINSTANCE thisModule() {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

bool isLayer(NodeKind kind) {
  // The three kinds that begin a layer. create makes such a node its own layer, and placeControl
  // puts it at its rect with no layer origin added.
  return kind == NodeKind::screen || kind == NodeKind::dialog || kind == NodeKind::messageBar;
}

// Kinds drawn by the window they lie in, or only hit-tested: no control.
bool isPainted(NodeKind kind) {
  // These kinds get no window: create and update only invalidate their layer window, paintLayer
  // draws app bars and frames, and tapAt hit-tests tap areas.
  return kind == NodeKind::appBar || kind == NodeKind::frame || kind == NodeKind::tapArea;
}

// A STATIC breaks lines at "\r\n"; a line end at the very end shows nothing.
std::wstring displayText(const std::string& text) {
  // For example, "a\r\nb\n" first loses its "\r" and then has each "\n" widened, giving
  // "a\r\nb\r\n"; the loop below then trims the final line end to "a\r\nb". Dropping every
  // incoming "\r" first keeps "\r\n" from becoming "\r\r\n".
  std::wstring out;
  for (wchar_t c : toWide(text)) {
    if (c == L'\n') {
      out += L"\r\n";
    } else if (c != L'\r') {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) {
    out.pop_back();
  }
  return out;
}

std::wstring windowText(HWND window) {
  // The buffer is one longer than the text so GetWindowTextW has room for its terminating NUL. The
  // string is then cut to the count the call reports copying, so a failed call leaves it empty.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void setStyleBit(HWND window, LONG_PTR bit, bool on) {
  // Read-modify-write of the style, so only the one bit changes and the other bits are kept.
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, on ? (style | bit) : (style & ~bit));
}

// Escape pressed in a dialog's control goes to the dialog, as in a dialog box.
LRESULT CALLBACK forwardEscape(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                               DWORD_PTR) {
  // Both the key-down and the character are swallowed, so the control neither acts on Escape nor
  // beeps at it. Only the key-down goes on to the parent, which is the dialog popup; dialogMessage
  // treats it as a barrier tap.
  if ((message == WM_KEYDOWN || message == WM_CHAR) && wparam == VK_ESCAPE) {
    if (message == WM_KEYDOWN) {
      SendMessageW(GetParent(window), WM_KEYDOWN, wparam, lparam);
    }
    return 0;
  }
  if (message == WM_NCDESTROY) {
    // The subclass takes itself off as the window is finally destroyed.
    RemoveWindowSubclass(window, forwardEscape, id);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

void registerDialogClass(WNDPROC procedure) {
  WNDCLASSW windowClass{};
  // Returns early when this module already has the class, so constructing a second renderer
  // doesn't try to register it again.
  if (GetClassInfoW(thisModule(), kDialogClass, &windowClass)) {
    return;
  }
  windowClass.style = CS_DROPSHADOW;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = thisModule();
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kDialogClass;
  RegisterClassW(&windowClass);
}

}  // namespace

Win32Renderer::Win32Renderer(HWND view, RendererInput& input, std::function<void()> frameDrawn)
    : view_(view),
      input_(input),
      frameDrawn_(std::move(frameDrawn)),
      fonts_(std::make_unique<Fonts>()),
      barrier_(view, [this] { barrierTapped(); }) {
  // The common controls must be initialised before makeControl creates any list view or progress
  // bar. The dialog class is registered with the static dialogProcedure, which finds this object
  // through the creation parameter that makeControl passes.
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  registerDialogClass(&Win32Renderer::dialogProcedure);
}

Win32Renderer::~Win32Renderer() {
  // The top-level window is re-enabled first, so it doesn't stay disabled after the renderer and
  // its dialogs are gone.
  if (ownerDisabled_) {
    EnableWindow(GetAncestor(view_, GA_ROOT), TRUE);
  }
  // Controls before the dialogs that hold them.
  for (auto& [id, shown] : nodes_) {
    // Destroying a dialog popup also destroys its child windows. The children's own handles are
    // therefore released while their parent still exists.
    if (shown.node.kind != NodeKind::dialog) {
      shown.label.reset();
      shown.control.reset();
    }
  }
  nodes_.clear();
  UnregisterClassW(kDialogClass, thisModule());
}

HWND Win32Renderer::windowOf(NodeId node) const {
  // Null both for an unknown node and for one without a control, such as painted kinds and
  // anything inside a list row.
  const Shown* shown = find(node);
  return shown == nullptr ? nullptr : shown->control.get();
}

const Win32Renderer::Shown* Win32Renderer::find(NodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

Win32Renderer::Shown* Win32Renderer::find(NodeId id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// ---- frames

void Win32Renderer::applyFrame(const FrameUpdate& frame) {
  // applying_ stays set for the whole frame, so notifications that the changes raise themselves
  // are not passed back as user input (for example EN_CHANGE after SetWindowTextW, or list
  // scrolling). Removals come before creations, and creations before updates, so an updated node
  // can be moved under a node created in the same frame.
  applying_ = true;
  const bool rescale = frame.dpi != dpi_;
  dpi_ = frame.dpi;
  for (NodeId id : frame.removed) {
    remove(id);
  }
  // layers_ is replaced only after the removals, because remove looks through the previous frame's
  // layers to see whether any dialog is left.
  layers_ = frame.layers;
  for (const RenderNode& node : frame.created) {
    create(node);
  }
  for (const RenderNode& node : frame.updated) {
    update(node);
  }
  // After a DPI change, every control is moved again and gets all its props with no "before". That
  // sets fonts made for the new DPI and refits list rows.
  if (rescale) {
    for (auto& [id, shown] : nodes_) {
      placeControl(shown);
      applyProps(shown, nullptr);
    }
  }
  finishFrame(frame);
  applying_ = false;
  // Called after applying_ is cleared, so input raised by the callback is no longer muted.
  if (frameDrawn_) {
    frameDrawn_();
  }
}

void Win32Renderer::remove(NodeId id) {
  // Ids that aren't known, for example ones already removed, are ignored.
  auto it = nodes_.find(id);
  if (it == nodes_.end()) {
    return;
  }
  Shown& shown = it->second;
  if (Shown* parent = find(shown.node.parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
  }
  // A row clears its listRows_ slot only if it still holds that slot, because update may already
  // have given the index to another row.
  if (shown.node.kind == NodeKind::listRow) {
    auto& rows = listRows_[shown.node.parent];
    auto row = rows.find(shown.node.props.rowIndex);
    if (row != rows.end() && row->second == id) {
      rows.erase(row);
    }
    listsToRefresh_.push_back(shown.node.parent);
  } else if (shown.row != 0) {
    if (const Shown* row = find(shown.row)) {
      listsToRefresh_.push_back(row->node.parent);
    }
  }
  if (shown.node.kind == NodeKind::list) {
    // A removed list drops every per-list cache keyed by its id.
    listRows_.erase(id);
    reportedTopRow_.erase(id);
    rowHeights_.erase(id);
    checkImages_.erase(id);
  }
  if (isPainted(shown.node.kind)) {
    InvalidateRect(layerWindow(shown.layer), nullptr, TRUE);
  }
  if (shown.node.kind == NodeKind::dialog && shown.focusBefore != 0) {
    // The control that had focus before this dialog opened is queued for settleFocus to give back.
    focusToGiveBack_.push_back(shown.focusBefore);
  }
  if (shown.node.kind == NodeKind::dialog && ownerDisabled_) {
    // Give the owner back before the dialog goes, so that it, and not some
    // other program, becomes active.
    const bool lastDialog = std::none_of(layers_.begin(), layers_.end(), [&](NodeId layer) {
      const Shown* other = find(layer);
      return layer != id && other != nullptr && other->node.kind == NodeKind::dialog;
    });
    if (lastDialog) {
      EnableWindow(GetAncestor(view_, GA_ROOT), TRUE);
      ownerDisabled_ = false;
    }
  }
  // The windows' handles are dropped from byWindow_ before the record and its windows go, so a
  // later message carrying either handle resolves to no node.
  byWindow_.erase(shown.control.get());
  byWindow_.erase(shown.label.get());
  order_.erase(id);
  nodes_.erase(it);
}

void Win32Renderer::create(const RenderNode& node) {
  Shown shown;
  shown.node = node;
  if (node.kind == NodeKind::dialog) {
    // Given back when the dialog closes.
    auto focused = byWindow_.find(GetFocus());
    // Only focus on a control this renderer made is recorded; otherwise 0 means "nothing to give
    // back".
    shown.focusBefore = focused == byWindow_.end() ? 0 : focused->second;
    openedDialogs_.push_back(node.id);
  }
  // A layer node is its own layer. Any other node takes its parent's layer and row, so everything
  // below a list row carries that row's id. A node whose parent isn't found gets neither and joins
  // no child list.
  if (isLayer(node.kind)) {
    shown.layer = node.id;
  } else if (Shown* parent = find(node.parent)) {
    shown.layer = parent->layer;
    shown.row = parent->row;
    parent->children.push_back(node.id);
  }
  if (node.kind == NodeKind::listRow) {
    // listRows_ maps a list's id to row index to row node; LVN_GETDISPINFOW reads it to build item
    // texts.
    shown.row = node.id;
    listRows_[node.parent][node.props.rowIndex] = node.id;
  }
  // Creation numbers only rise, and tapAt uses them to prefer the latest-made of overlapping tap
  // areas.
  order_[node.id] = nextOrder_++;
  auto& placed = nodes_[node.id] = std::move(shown);
  // The row itself and everything in it get no window. The owner-data list view draws them as item
  // text, so only the list is queued for a refresh.
  if (placed.row != 0) {
    if (const Shown* row = find(placed.row)) {
      listsToRefresh_.push_back(row->node.parent);
    }
    return;
  }
  if (isPainted(node.kind)) {
    InvalidateRect(layerWindow(placed.layer), nullptr, TRUE);
    return;
  }
  makeControl(placed);
  if (placed.label) {
    byWindow_[placed.label.get()] = node.id;
  }
  // A new control is placed and then given every property at once (before is null), so it is
  // complete before the frame ends.
  if (placed.control) {
    byWindow_[placed.control.get()] = node.id;
    placeControl(placed);
    applyProps(placed, nullptr);
  }
}

void Win32Renderer::update(const RenderNode& node) {
  Shown* shown = find(node.id);
  if (shown == nullptr) {
    return;
  }
  // Reparenting moves the id from the old parent's child list to the end of the new one's;
  // tabStopsIn reorders siblings with inSiblingOrder anyway.
  if (node.parent != shown->node.parent) {
    if (Shown* old = find(shown->node.parent)) {
      old->children.erase(std::remove(old->children.begin(), old->children.end(), node.id),
                          old->children.end());
    }
    if (Shown* parent = find(node.parent)) {
      parent->children.push_back(node.id);
    }
  }
  if (node.kind == NodeKind::listRow && node.props.rowIndex != shown->node.props.rowIndex) {
    // For example, a row moving from index 4 to 6 empties slot 4 and takes slot 6.
    auto& rows = listRows_[node.parent];
    rows.erase(shown->node.props.rowIndex);
    rows[node.props.rowIndex] = node.id;
  }
  // before keeps the old node, so placement and props are compared against what the window
  // currently shows.
  const RenderNode before = std::exchange(shown->node, node);
  if (shown->row != 0) {
    if (const Shown* row = find(shown->row)) {
      listsToRefresh_.push_back(row->node.parent);
    }
    return;
  }
  if (isPainted(node.kind)) {
    InvalidateRect(layerWindow(shown->layer), nullptr, TRUE);
    return;
  }
  // Only a changed rect moves the window. Only changed props are re-applied, and the old props are
  // passed so applyProps touches just the members that differ.
  if (before.rect != node.rect) {
    placeControl(*shown);
  }
  if (before.props != node.props) {
    applyProps(*shown, &before.props);
  }
}

void Win32Renderer::makeControl(Shown& shown) {
  const RenderNode& node = shown.node;
  // WS_CLIPSIBLINGS keeps overlapping siblings in the same parent, such as the message bar over
  // the screen's controls, from painting over each other.
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  HWND parent = layerWindow(shown.layer);
  // Every child starts at zero size in its layer window; placeControl sizes it right after.
  auto make = [&](DWORD exStyle, const wchar_t* className, DWORD style) {
    return win32::UniqueWindow(CreateWindowExW(exStyle, className, L"", style, 0, 0, 0, 0, parent,
                                               nullptr, thisModule(), nullptr));
  };
  switch (node.kind) {
    case NodeKind::dialog: {
      // The popup is owned by the view's top-level window, so Windows keeps it above that window.
      // Passing this as the creation parameter lets dialogProcedure store it at WM_NCCREATE.
      HWND owner = GetAncestor(view_, GA_ROOT);
      // A thin frame and, where the system draws one, a shadow; the barrier
      // dims the window behind it.
      shown.control = win32::UniqueWindow(
          CreateWindowExW(0, kDialogClass, L"", WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, 0, 0, 0, 0,
                          owner, nullptr, thisModule(), this));
      break;
    }
    case NodeKind::messageBar:
      // The strip only: its text child lies on it.
      shown.control = make(0, L"STATIC", child | SS_NOPREFIX);
      break;
    case NodeKind::text:
      shown.control = make(0, L"STATIC", child | SS_LEFTNOWORDWRAP | SS_NOPREFIX);
      break;
    case NodeKind::button:
      // Still a real BUTTON with its label as window text; its parent draws it.
      shown.control = make(0, L"BUTTON", child | WS_TABSTOP | BS_OWNERDRAW);
      break;
    case NodeKind::checkBox:
      shown.control = make(0, L"BUTTON", child | WS_TABSTOP | BS_CHECKBOX);
      break;
    case NodeKind::textField:
      shown.control =
          make(WS_EX_CLIENTEDGE, L"EDIT",
               child | WS_TABSTOP | ES_AUTOHSCROLL | (node.props.centred ? ES_CENTER : 0));
      if (!node.props.label.empty()) {
        shown.label = make(0, L"STATIC", child | SS_CENTER | SS_NOPREFIX);
      }
      break;
    case NodeKind::list:
      // With LVS_OWNERDATA the list view stores no items; it asks for each one it shows through
      // LVN_GETDISPINFOW. LVS_SHAREIMAGELISTS keeps it from destroying image lists set on it,
      // which rowHeights_ and checkImages_ hold.
      shown.control = make(WS_EX_CLIENTEDGE, WC_LISTVIEWW,
                           child | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER |
                               LVS_SINGLESEL | LVS_SHAREIMAGELISTS);
      if (shown.control) {
        SetWindowSubclass(shown.control.get(), &Win32Renderer::listInput, 3,
                          reinterpret_cast<DWORD_PTR>(this));
        ListView_SetExtendedListViewStyle(shown.control.get(),
                                          LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH;
        // The single column starts with zero width; placeControl and refreshLists widen it to the
        // client area.
        ListView_InsertColumn(shown.control.get(), 0, &column);
        // The rows' check marks come from the built rows, like their texts.
        ListView_SetCallbackMask(shown.control.get(), LVIS_STATEIMAGEMASK);
      }
      break;
    case NodeKind::spinner:
      shown.control = make(0, PROGRESS_CLASSW, child | PBS_MARQUEE);
      if (shown.control) {
        // Starts the marquee animation; the last argument is the time in milliseconds between its
        // steps.
        SendMessageW(shown.control.get(), PBM_SETMARQUEE, TRUE, 30);
      }
      break;
    default:
      break;
  }
  // Every tab-stop control (button, check box, text field, list) gets controlKeys, so Tab and
  // Enter are handled by this renderer rather than by the control.
  if (shown.control && (GetWindowLongPtrW(shown.control.get(), GWL_STYLE) & WS_TABSTOP) != 0) {
    SetWindowSubclass(shown.control.get(), &Win32Renderer::controlKeys, 2,
                      reinterpret_cast<DWORD_PTR>(this));
  }
  const Shown* layer = find(shown.layer);
  // Controls on a dialog, including a text field's label, also forward Escape. The subclass ids 1,
  // 2 and 3 differ, so all three procedures can stack on one list window.
  if (node.kind != NodeKind::dialog && layer != nullptr && layer->node.kind == NodeKind::dialog) {
    for (HWND window : {shown.control.get(), shown.label.get()}) {
      if (window != nullptr) {
        SetWindowSubclass(window, forwardEscape, 1, 0);
      }
    }
  }
}

HWND Win32Renderer::layerWindow(NodeId layer) const {
  // Only a dialog layer has a window of its own. Every other layer, and any unknown id including
  // 0, resolves to the view.
  const Shown* shown = find(layer);
  if (shown != nullptr && shown->node.kind == NodeKind::dialog && shown->control) {
    return shown->control.get();
  }
  return view_;
}

POINT Win32Renderer::layerOrigin(NodeId layer) const {
  // Screen and message-bar layers share the view, so their children are offset by the layer's own
  // position. A dialog's children sit in its client area with origin zero.
  const Shown* shown = find(layer);
  if (shown == nullptr || shown->node.kind == NodeKind::dialog) {
    return {0, 0};
  }
  return {toPhysical(shown->node.rect.x, dpi_), toPhysical(shown->node.rect.y, dpi_)};
}

void Win32Renderer::placeControl(const Shown& shown) {
  if (!shown.control) {
    return;
  }
  const Rect& r = shown.node.rect;
  const int width = toPhysical(r.width, dpi_);
  const int height = toPhysical(r.height, dpi_);
  if (shown.node.kind == NodeKind::dialog) {
    // The layer's rect is in the view's coordinates; the popup is placed on
    // the screen with its frame around that client area.
    POINT topLeft{toPhysical(r.x, dpi_), toPhysical(r.y, dpi_)};
    ClientToScreen(view_, &topLeft);
    RECT outer{topLeft.x, topLeft.y, topLeft.x + width, topLeft.y + height};
    AdjustWindowRectEx(&outer,
                       static_cast<DWORD>(GetWindowLongPtrW(shown.control.get(), GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(shown.control.get(), GWL_EXSTYLE)));
    SetWindowPos(shown.control.get(), nullptr, outer.left, outer.top, outer.right - outer.left,
                 outer.bottom - outer.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // A layer node is placed at its own rect; anything else is offset by its layer's origin.
  POINT origin = isLayer(shown.node.kind) ? POINT{0, 0} : layerOrigin(shown.layer);
  int x = origin.x + toPhysical(r.x, dpi_);
  int y = origin.y + toPhysical(r.y, dpi_);
  int controlHeight = height;
  // The label font is 0.75 of the field's size, as in applyProps, and 1.5 allows for its line
  // height. For example, size 16 gives 16 × 0.75 × 1.5 = 18 logical units, and the edit gets the
  // rest of the rect, never less than zero.
  if (shown.label) {
    // The label floats above the text, in the top part of the field's rect.
    const int labelHeight = toPhysical(shown.node.props.style.size * 0.75 * 1.5, dpi_);
    MoveWindow(shown.label.get(), x, y, width, labelHeight, TRUE);
    y += labelHeight;
    controlHeight = std::max(0, height - labelHeight);
  }
  MoveWindow(shown.control.get(), x, y, width, controlHeight, TRUE);
  // The one column follows the client width, which is the control width less any border and scroll
  // bar.
  if (shown.node.kind == NodeKind::list) {
    RECT client;
    GetClientRect(shown.control.get(), &client);
    ListView_SetColumnWidth(shown.control.get(), 0, client.right - client.left);
  }
}

void Win32Renderer::applyProps(Shown& shown, const NodeProps* before) {
  HWND control = shown.control.get();
  if (control == nullptr) {
    return;
  }
  const NodeProps& props = shown.node.props;
  // With no "before", every member counts as changed, so a new or rescaled control gets every
  // property. Otherwise each member is compared through its member pointer.
  auto changed = [&](auto member) { return before == nullptr || before->*member != props.*member; };

  if (changed(&NodeProps::style)) {
    // Fonts come from fonts_, which keeps them alive. The label's font is three quarters of the
    // field's size, matching the label height placeControl gives it.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_->font(props.style, dpi_)),
                 TRUE);
    if (shown.label) {
      TextStyle labelStyle = props.style;
      labelStyle.size *= 0.75;
      SendMessageW(shown.label.get(), WM_SETFONT,
                   reinterpret_cast<WPARAM>(fonts_->font(labelStyle, dpi_)), TRUE);
    }
  }
  if (changed(&NodeProps::enabled)) {
    EnableWindow(control, props.enabled);
  }
  switch (shown.node.kind) {
    case NodeKind::dialog:
      // A dialog is shown only on its first apply, after create has already placed it.
      if (before == nullptr) {
        ShowWindow(control, SW_SHOW);
      }
      break;
    case NodeKind::text:
      if (changed(&NodeProps::text)) {
        SetWindowTextW(control, displayText(props.text).c_str());
      }
      break;
    case NodeKind::button:
      if (changed(&NodeProps::text) || changed(&NodeProps::icon)) {
        std::wstring label = displayText(props.text);
        // With the clear icon, the window text is the icon alone when the label is empty, or
        // otherwise the icon, a space, then the label.
        if (props.icon == Icon::clear) {
          label = label.empty() ? kClearIcon : std::wstring(kClearIcon) + L" " + label;
        }
        SetWindowTextW(control, label.c_str());
      }
      // Drawn by its parent from every property.
      if (before == nullptr || *before != props) {
        InvalidateRect(control, nullptr, FALSE);
      }
      break;
    case NodeKind::checkBox:
      if (changed(&NodeProps::checked)) {
        SendMessageW(control, BM_SETCHECK, props.checked ? BST_CHECKED : BST_UNCHECKED, 0);
      }
      break;
    case NodeKind::textField:
      // The text is set only when it differs from what the edit already holds, so the toolkit
      // echoing back what the user typed doesn't move the caret. When it is set, the caret goes to
      // the end. The EN_CHANGE this raises is muted by applying_.
      if (changed(&NodeProps::text) && toUtf8(windowText(control)) != props.text) {
        SetWindowTextW(control, toWide(props.text).c_str());
        const auto end = static_cast<LPARAM>(GetWindowTextLengthW(control));
        SendMessageW(control, EM_SETSEL, static_cast<WPARAM>(end), end);
      }
      if (changed(&NodeProps::hint)) {
        // TRUE keeps the hint visible while the empty field has focus.
        SendMessageW(control, EM_SETCUEBANNER, TRUE,
                     reinterpret_cast<LPARAM>(toWide(props.hint).c_str()));
      }
      if (changed(&NodeProps::label) && shown.label) {
        SetWindowTextW(shown.label.get(), toWide(props.label).c_str());
      }
      if (changed(&NodeProps::obscured)) {
        // A password character of 0 shows the text plainly again.
        SendMessageW(control, EM_SETPASSWORDCHAR, props.obscured ? kPasswordChar : 0, 0);
        InvalidateRect(control, nullptr, TRUE);
      }
      if (changed(&NodeProps::digitsOnly)) {
        setStyleBit(control, ES_NUMBER, props.digitsOnly);
      }
      if (changed(&NodeProps::maxLength)) {
        SendMessageW(control, EM_LIMITTEXT, static_cast<WPARAM>(props.maxLength), 0);
      }
      break;
    case NodeKind::list:
      if (before == nullptr) {
        // A new list gets its check images at once, with the fill cached for it, or a default
        // slot's fill on first use.
        showCheckImages(shown, checkImages_[shown.node.id].fill, true);
      }
      if (changed(&NodeProps::rowCount)) {
        // The flags keep the scroll position and avoid repainting every item when the count
        // changes.
        ListView_SetItemCountEx(control, static_cast<int>(props.rowCount),
                                LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
      }
      // The row count matters too, because fitRowHeight can only measure the margin once row 0
      // exists.
      if (changed(&NodeProps::rowHeight) || changed(&NodeProps::rowCount)) {
        fitRowHeight(shown);
      }
      if (changed(&NodeProps::scrollOffset)) {
        scrollListTo(shown);
      }
      // Any change to a list's props queues a refresh, so finishFrame rereads its rows.
      listsToRefresh_.push_back(shown.node.id);
      break;
    default:
      break;
  }
  if (changed(&NodeProps::background) || changed(&NodeProps::style)) {
    InvalidateRect(control, nullptr, TRUE);
  }
}

void Win32Renderer::fitRowHeight(Shown& list) {
  // A report view's rows are as high as its small images plus a margin of its
  // own; the images are made so that the rows get the toolkit's height.
  HWND control = list.control.get();
  const int wanted = std::max(1, toPhysical(list.node.props.rowHeight, dpi_));
  auto setImageHeight = [&](int height) {
    // The images are one pixel wide because only their height matters. They are kept in
    // rowHeights_, since with LVS_SHAREIMAGELISTS the list view doesn't own them.
    win32::UniqueImageList images(ImageList_Create(1, std::max(1, height), ILC_COLOR, 0, 0));
    ListView_SetImageList(control, images.get(), LVSIL_SMALL);
    rowHeights_[list.node.id] = std::move(images);
  };
  setImageHeight(wanted);
  RECT item{LVIR_BOUNDS, 0, 0, 0};
  if (list.node.props.rowCount > 0 && ListView_GetItemRect(control, 0, &item, LVIR_BOUNDS)) {
    // For example, if wanted is 32 and the list view makes row 0 36 pixels high, the margin is 4,
    // and the images are remade 28 high so rows come out at 32. With no rows, or no margin, the
    // first images stay.
    const int margin = (item.bottom - item.top) - wanted;
    if (margin > 0) {
      setImageHeight(wanted - margin);
    }
  }
}

void Win32Renderer::finishFrame(const FrameUpdate&) {
  // Lists are refreshed first, so item heights and fonts are final. Dialogs are enabled before
  // focus settles, so SetFocus lands in an enabled window. The barrier comes before focus so that
  // raising the dialogs can't undo it.
  refreshLists();
  enableDialogs();
  coverWithBarrier();
  settleFocus();
  // The message bar stays above the screen's controls made after it.
  for (NodeId layer : layers_) {
    const Shown* shown = find(layer);
    if (shown != nullptr && shown->node.kind == NodeKind::messageBar && shown->control) {
      SetWindowPos(shown->control.get(), HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      for (NodeId child : shown->children) {
        if (HWND window = windowOf(child)) {
          SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
      }
    }
  }
}

// A dialog takes the keyboard as it opens: its first enabled control gets
// the focus (the dialog itself when it has none), so Tab, Space and Enter
// work at once. When it closes, the control that had the focus before gets
// it back, if that still stands on the top surface and can take it.
void Win32Renderer::settleFocus() {
  // Both queues are emptied every frame, even when no focus moves, so stale entries never carry
  // over.
  const auto opened = std::exchange(openedDialogs_, {});
  const auto givenBack = std::exchange(focusToGiveBack_, {});
  NodeId topDialog = 0;
  // The last dialog in layers_ counts as the top one, as it does in enableDialogs and
  // barrierTapped. With no dialog, topDialog stays 0 and top is the view.
  for (NodeId layer : layers_) {
    const Shown* shown = find(layer);
    if (shown != nullptr && shown->node.kind == NodeKind::dialog && shown->control) {
      topDialog = layer;
    }
  }
  HWND top = layerWindow(topDialog);
  // The opening path runs only when the top dialog was opened in this frame; a dialog opened
  // beneath another one takes nothing.
  if (topDialog != 0 && std::find(opened.begin(), opened.end(), topDialog) != opened.end()) {
    HWND first = nextTabStop(tabStopsIn(top), top, false);
    SetFocus(first != nullptr ? first : top);
    return;
  }
  // The first queued control that still exists, lies on the current top surface and can take focus
  // gets it; later ones are ignored.
  for (NodeId id : givenBack) {
    const Shown* shown = find(id);
    if (shown != nullptr && shown->control && layerWindow(shown->layer) == top &&
        takesFocus(shown->control.get())) {
      SetFocus(shown->control.get());
      return;
    }
  }
}

void Win32Renderer::refreshLists() {
  // Sorting and deduplicating means a list queued many times in one frame is refreshed once.
  std::sort(listsToRefresh_.begin(), listsToRefresh_.end());
  listsToRefresh_.erase(std::unique(listsToRefresh_.begin(), listsToRefresh_.end()),
                        listsToRefresh_.end());
  for (NodeId id : listsToRefresh_) {
    const Shown* list = find(id);
    if (list == nullptr || !list->control) {
      continue;
    }
    // Check boxes show while some built row holds one; the items take the
    // font of the rows' texts.
    bool checkBoxes = false;
    std::optional<Color> checkFill;
    const TextStyle* rowStyle = nullptr;
    // Only built rows are scanned. checkFill keeps the first check box's background it meets (or
    // the primary colour), and rowStyle keeps the first text style it meets.
    for (const auto& [index, rowId] : listRows_[id]) {
      const Shown* row = find(rowId);
      for (NodeId child : row == nullptr ? std::vector<NodeId>{} : row->children) {
        const Shown* content = find(child);
        if (content != nullptr && content->node.kind == NodeKind::checkBox) {
          checkBoxes = true;
          checkFill = checkFill.value_or(content->node.props.background.value_or(colors::kPrimary));
        }
        if (rowStyle == nullptr && content != nullptr && content->node.kind == NodeKind::text) {
          rowStyle = &content->node.props.style;
        }
      }
    }
    if (rowStyle != nullptr) {
      HFONT font = fonts_->font(*rowStyle, dpi_);
      // The font is replaced only when it differs, because that also refits the row height, which
      // rebuilds the image lists; row height depends on the item font.
      if (reinterpret_cast<HFONT>(SendMessageW(list->control.get(), WM_GETFONT, 0, 0)) != font) {
        SendMessageW(list->control.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // find(id) is used again to get a non-const record for fitRowHeight.
        fitRowHeight(*find(id));
      }
    }
    // One column as wide as the room left by the scroll bar.
    RECT client;
    GetClientRect(list->control.get(), &client);
    ListView_SetColumnWidth(list->control.get(), 0, client.right - client.left);
    const DWORD extended = ListView_GetExtendedListViewStyle(list->control.get());
    // toggle is true when the check-box style is on but no built row has a box, or the reverse.
    const bool toggle = ((extended & LVS_EX_CHECKBOXES) != 0) != checkBoxes;
    if (toggle) {
      // The list view makes and drops state images of its own as the style
      // changes: ours are out meanwhile and go back after.
      ListView_SetImageList(list->control.get(), nullptr, LVSIL_STATE);
      ListView_SetExtendedListViewStyleEx(list->control.get(), LVS_EX_CHECKBOXES,
                                          checkBoxes ? LVS_EX_CHECKBOXES : 0);
    }
    // When no built row has a check box, the cached fill is kept, so the images aren't rebuilt
    // only because the boxes are gone.
    showCheckImages(*list, checkFill.value_or(checkImages_[id].fill), toggle);
    InvalidateRect(list->control.get(), nullptr, FALSE);
  }
  listsToRefresh_.clear();
}

void Win32Renderer::showCheckImages(const Shown& list, Color fill, bool reinstall) {
  // The images are cached per list and rebuilt when fill, DPI or row height differ. For example, a
  // DPI change from 96 to 144 makes the slot stale.
  auto& slot = checkImages_[list.node.id];
  const bool fresh = !slot.images || slot.fill != fill || slot.dpi != dpi_ ||
                     slot.rowHeight != list.node.props.rowHeight;
  // If nothing changed and no reinstall was asked for, the list view already holds the right
  // images.
  if (!fresh && !reinstall) {
    return;
  }
  // When the images aren't fresh, made stays empty and the cached images are set again.
  win32::UniqueImageList made = fresh
                                    ? makeCheckImages(fill, fromColorRef(GetSysColor(COLOR_WINDOW)),
                                                      list.node.props.rowHeight, dpi_)
                                    : win32::UniqueImageList();
  HIMAGELIST wanted = fresh ? made.get() : slot.images.get();
  HIMAGELIST previous = ListView_SetImageList(list.control.get(), wanted, LVSIL_STATE);
  if (previous != nullptr && previous != wanted && previous != slot.images.get()) {
    ImageList_Destroy(previous);  // the list view's own, which it no longer holds
  }
  if (fresh) {
    slot = CheckImages{std::move(made), fill, dpi_, list.node.props.rowHeight};
  }
}

void Win32Renderer::enableDialogs() {
  std::vector<HWND> dialogs;
  for (NodeId layer : layers_) {
    const Shown* shown = find(layer);
    if (shown != nullptr && shown->node.kind == NodeKind::dialog && shown->control) {
      dialogs.push_back(shown->control.get());
    }
  }
  // A dialog works like a modal one: the top-level window is disabled while any dialog shows. When
  // the view is itself the top-level window, it is never disabled.
  HWND owner = GetAncestor(view_, GA_ROOT);
  const bool disable = !dialogs.empty();
  if (owner != nullptr && owner != view_ && disable != ownerDisabled_) {
    EnableWindow(owner, !disable);
    ownerDisabled_ = disable;
  }
  // Only the top dialog takes input.
  for (HWND dialog : dialogs) {
    // For example, with three dialogs open, only the last one in layers_ is enabled and the two
    // below it ignore input.
    EnableWindow(dialog, dialog == dialogs.back());
  }
}

void Win32Renderer::coverWithBarrier() {
  // lowest is the first dialog in layers_, and the barrier goes just under it. bright collects
  // message-bar rectangles in the view's coordinates, which are left out of the dimming.
  HWND lowest = nullptr;
  std::vector<RECT> bright;
  for (NodeId layer : layers_) {
    const Shown* shown = find(layer);
    if (shown == nullptr || !shown->control) {
      continue;
    }
    if (shown->node.kind == NodeKind::dialog && lowest == nullptr) {
      lowest = shown->control.get();
    }
    if (shown->node.kind == NodeKind::messageBar) {
      // The message lies above the dialogs.
      RECT area;
      GetWindowRect(shown->control.get(), &area);
      MapWindowPoints(HWND_DESKTOP, view_, reinterpret_cast<POINT*>(&area), 2);
      bright.push_back(area);
    }
  }
  // With no dialog, the barrier is hidden and nothing is raised.
  if (lowest == nullptr) {
    barrier_.hide();
    return;
  }
  // When cover reports false, the dialogs keep their current stacking.
  if (!barrier_.cover(lowest, bright)) {
    return;
  }
  // Shown after them, the barrier lies above the dialogs on some displays:
  // they are raised over it, in their order.
  for (NodeId layer : layers_) {
    const Shown* shown = find(layer);
    if (shown != nullptr && shown->node.kind == NodeKind::dialog && shown->control) {
      SetWindowPos(shown->control.get(), HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
}

void Win32Renderer::reloadFonts() {
  // The old fonts stay alive until every control has its new one.
  auto old = std::exchange(fonts_, std::make_unique<Fonts>());
  applying_ = true;
  for (auto& [id, shown] : nodes_) {
    if (shown.control) {
      // A default NodeProps is passed as "before", so every member that differs from its default
      // is applied again, not only the font.
      NodeProps none;
      none.style.size = -1;  // differs from every real style: the font is set again
      applyProps(shown, &none);
    }
    if (shown.node.kind == NodeKind::list) {
      // Lists are queued so refreshLists sets their item font from the new set and refits their
      // rows.
      listsToRefresh_.push_back(id);
    }
  }
  refreshLists();
  applying_ = false;
}

void Win32Renderer::redraw() {
  // The view is redrawn with all its children. The dialog popups aren't its children, so each is
  // redrawn on its own.
  RedrawWindow(view_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  for (NodeId layer : layers_) {
    const Shown* shown = find(layer);
    if (shown != nullptr && shown->node.kind == NodeKind::dialog && shown->control) {
      RedrawWindow(shown->control.get(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
  }
}

Size Win32Renderer::measureText(std::string_view text, const TextStyle& style) const {
  // Measuring at 96 with a screen DC gives the size in logical units, whatever the current DPI.
  // DrawTextW without DT_SINGLELINE honours "\r\n", so each line adds to the height.
  win32::WindowDc screen(nullptr);
  HGDIOBJ previous = SelectObject(screen.get(), fonts_->font(style, 96));
  std::wstring wide = displayText(std::string(text));
  RECT bounds{0, 0, 0, 0};
  // Empty text is measured as one space, which gives one line's height; its width is then reported
  // as 0.
  DrawTextW(screen.get(), wide.empty() ? L" " : wide.c_str(), -1, &bounds,
            DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
  SelectObject(screen.get(), previous);
  const double width = wide.empty() ? 0 : bounds.right - bounds.left;
  return {width, static_cast<double>(bounds.bottom - bounds.top)};
}

// ---- messages

std::optional<LRESULT> Win32Renderer::handleViewMessage(HWND window, UINT message, WPARAM wparam,
                                                        LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      // WM_SIZE carries the client width and height in physical pixels; they are converted to
      // logical units before the toolkit sees them.
      input_.resizeWindow({toLogical(LOWORD(lparam), dpi_), toLogical(HIWORD(lparam), dpi_)});
      return 0;
    default:
      return handleLayerMessage(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK Win32Renderer::dialogProcedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  // The pointer that makeControl passed to CreateWindowExW is stored here. Messages that arrive
  // before WM_NCCREATE find no renderer and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Renderer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    // Cleared at the last message, so nothing later reaches this object through a destroyed
    // window.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  // Nothing thrown may leave a window procedure.
  try {
    if (self != nullptr) {
      return self->dialogMessage(window, message, wparam, lparam);
    }
  } catch (...) {
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Renderer::dialogMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Closing the window (Alt+F4) and Escape are taps on the barrier.
  if (message == WM_CLOSE || (message == WM_KEYDOWN && wparam == VK_ESCAPE)) {
    // Returning without DefWindowProcW keeps WM_CLOSE from destroying the popup; whether the
    // dialog closes is up to barrierTapped and the toolkit.
    barrierTapped();
    return 0;
  }
  if (auto handled = handleLayerMessage(window, message, wparam, lparam)) {
    return *handled;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::optional<LRESULT> Win32Renderer::handleLayerMessage(HWND window, UINT message, WPARAM wparam,
                                                         LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      // For a control's notification, lparam is the control's handle, which byWindow_ maps back to
      // its node.
      auto it = byWindow_.find(reinterpret_cast<HWND>(lparam));
      const Shown* shown = it == byWindow_.end() ? nullptr : find(it->second);
      if (shown == nullptr || applying_) {
        return std::nullopt;
      }
      const WORD code = HIWORD(wparam);
      // A disabled control's click (sent by a program rather than a user)
      // counts no more than the user's.
      if (code == BN_CLICKED && !shown->node.props.enabled) {
        return 0;
      }
      if (shown->node.kind == NodeKind::button && code == BN_CLICKED) {
        input_.tap(shown->node.id);
        return 0;
      }
      if (shown->node.kind == NodeKind::checkBox && code == BN_CLICKED) {
        input_.toggleCheckBox(shown->node.id);
        return 0;
      }
      if (shown->node.kind == NodeKind::textField && code == EN_CHANGE) {
        // Each change reports the field's whole text, converted to UTF-8.
        input_.editText(shown->node.id, toUtf8(windowText(shown->control.get())));
        return 0;
      }
      return std::nullopt;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      auto it = byWindow_.find(header->hwndFrom);
      const Shown* shown = it == byWindow_.end() ? nullptr : find(it->second);
      if (shown != nullptr && shown->node.kind == NodeKind::checkBox &&
          header->code == NM_CUSTOMDRAW) {
        // Check boxes are painted here during the prepaint stage.
        return drawCheckBox(*shown, *reinterpret_cast<NMCUSTOMDRAW*>(lparam));
      }
      if (shown == nullptr || shown->node.kind != NodeKind::list) {
        return std::nullopt;
      }
      return listNotification(*shown, header);
    }
    case WM_DRAWITEM:
      // The buttons are the only owner-drawn controls made; drawButton ignores any other item.
      drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // Static controls and buttons get their text and background colours here.
      return colourControl(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      paintLayer(window, dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      // Used when the window is drawn into another device context, which wparam carries.
      paintLayer(window, reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_LBUTTONUP:
      // The coordinates are cast to short so a release outside the client area, with mouse
      // capture, keeps its negative sign.
      tapAt(window, POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
      return 0;
    case WM_KEYDOWN:
      // The surface itself has the focus (a dialog just opened, the view
      // just activated): Tab enters its controls.
      if (isTabKey(message, wparam)) {
        // With the surface itself as the starting point, nextTabStop picks from the surface's own
        // tab stops.
        tabWithin(window, window);
        return 0;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ---- Tab between the controls

LRESULT CALLBACK Win32Renderer::controlKeys(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                            UINT_PTR id, DWORD_PTR self) {
  // Tab moves within the control's parent, which is the dialog popup or the view. When Enter
  // pressed a button, the key is consumed.
  auto* renderer = reinterpret_cast<Win32Renderer*>(self);
  // Nothing thrown may leave a window procedure.
  try {
    if (isTabKey(message, wparam)) {
      renderer->tabWithin(GetParent(window), window);
      return 0;
    }
    if (message == WM_KEYDOWN && wparam == VK_RETURN && renderer->pressedByEnter(window, lparam)) {
      return 0;
    }
  } catch (...) {
    // A failure while handling a key swallows that message.
    return 0;
  }
  // The character Tab types is no input (an edit would beep at it).
  if (message == WM_CHAR && wparam == L'\t') {
    return 0;
  }
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, &Win32Renderer::controlKeys, id);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

bool Win32Renderer::pressedByEnter(HWND control, LPARAM keyData) {
  auto it = byWindow_.find(control);
  const Shown* shown = it == byWindow_.end() ? nullptr : find(it->second);
  // Only buttons take Enter; for any other control the key goes on to the control.
  if (shown == nullptr || shown->node.kind != NodeKind::button) {
    return false;
  }
  // One press per stroke, not one per repeat of a held key.
  const bool repeated = (keyData & (LPARAM{1} << 30)) != 0;
  if (!repeated && shown->node.props.enabled && !applying_) {
    input_.tap(shown->node.id);
  }
  // The key is consumed even on a repeat or for a disabled button, so Enter never reaches the
  // button's own handling.
  return true;
}

void Win32Renderer::tabWithin(HWND surface, HWND from) {
  // shiftIsDown picks the direction, so Shift+Tab walks backwards.
  if (HWND target = nextTabStop(tabStopsIn(surface), from, shiftIsDown())) {
    focusByKeyboard(target);
  }
}

std::vector<HWND> Win32Renderer::tabStopsIn(HWND surface) const {
  std::vector<HWND> stops;
  // Every layer drawn on the surface adds its stops in layers_ order. The view can hold both the
  // screen and the message bar.
  for (NodeId layer : layers_) {
    if (layerWindow(layer) != surface) {
      continue;
    }
    // Depth-first: a parent, then its children in their order.
    std::vector<NodeId> pending{layer};
    while (!pending.empty()) {
      const Shown* shown = find(pending.back());
      pending.pop_back();
      if (shown == nullptr) {
        continue;
      }
      HWND control = shown->control.get();
      if (control != nullptr && shown->node.kind != NodeKind::dialog &&
          (GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP) != 0) {
        stops.push_back(control);
      }
      if (shown->node.kind != NodeKind::list) {  // a list's rows are its items
        const std::vector<NodeId> children = inSiblingOrder(shown->children);
        // Children are pushed in reverse, so the first child is popped next. For example, children
        // [a, b] are pushed as b then a, and a's subtree is visited before b.
        pending.insert(pending.end(), children.rbegin(), children.rend());
      }
    }
  }
  return stops;
}

std::vector<NodeId> Win32Renderer::inSiblingOrder(const std::vector<NodeId>& siblings) const {
  // Each sibling is filed under the id it follows. The chain starts from 0, which marks the first.
  std::unordered_map<NodeId, NodeId> after;  // previous -> node
  for (NodeId id : siblings) {
    if (const Shown* shown = find(id)) {
      after.emplace(shown->node.previous, id);
    }
  }
  std::vector<NodeId> ordered;
  // For example, siblings [c, a, b] with a after 0, b after a and c after b come out as a, b, c.
  // Capping the chain at the sibling count stops a cycle from looping forever.
  for (auto it = after.find(0); it != after.end() && ordered.size() < siblings.size();
       it = after.find(ordered.back())) {
    ordered.push_back(it->second);
  }
  // Siblings the chain misses keep the order they were made in.
  const std::unordered_set<NodeId> chained(ordered.begin(), ordered.end());
  // When two siblings claim the same predecessor, emplace keeps the first; the other, along with
  // any unreachable ones, is appended in creation order.
  for (NodeId id : siblings) {
    if (!chained.contains(id)) {
      ordered.push_back(id);
    }
  }
  return ordered;
}

std::optional<Color> Win32Renderer::backgroundBehind(const Shown& shown) const {
  // Walks from the node up through its parents. The first message bar supplies its own colour or
  // the default bar colour; otherwise the first background found is used.
  for (const Shown* at = &shown; at != nullptr; at = find(at->node.parent)) {
    if (at->node.kind == NodeKind::messageBar) {
      return at->node.props.background.value_or(kMessageBarBackground);
    }
    // A button's background is its own face, not what lies behind it, so it is skipped.
    if (at->node.kind != NodeKind::button && at->node.props.background) {
      return at->node.props.background;
    }
  }
  return std::nullopt;
}

HBRUSH Win32Renderer::brush(Color color) {
  // Brushes are cached by colour value and only added to here, so each colour is created once.
  auto& slot = brushes_[color.argb];
  if (!slot) {
    slot = win32::UniqueBrush(CreateSolidBrush(toColorRef(color)));
  }
  return slot.get();
}

std::optional<LRESULT> Win32Renderer::colourControl(HDC dc, HWND control) {
  auto it = byWindow_.find(control);
  const Shown* shown = it == byWindow_.end() ? nullptr : find(it->second);
  if (shown == nullptr) {
    return std::nullopt;
  }
  // Text on a message bar or app bar defaults to kOnColouredText when its style gives no colour.
  std::optional<Color> text = shown->node.props.style.color;
  const Shown* parent = find(shown->node.parent);
  if (!text && parent != nullptr &&
      (parent->node.kind == NodeKind::messageBar || parent->node.kind == NodeKind::appBar)) {
    text = kOnColouredText;
  }
  // A check box's text colour is left alone.
  if (text && shown->node.kind != NodeKind::checkBox) {
    SetTextColor(dc, toColorRef(*text));
  }
  const std::optional<Color> behind = backgroundBehind(*shown);
  // The returned brush paints the control's background; with no background in the parents, the
  // system window colour is used.
  SetBkColor(dc, behind ? toColorRef(*behind) : GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(behind ? brush(*behind) : GetSysColorBrush(COLOR_WINDOW));
}

void Win32Renderer::paintLayer(HWND window, HDC dc) {
  // A frame edge is at least one physical pixel at any DPI.
  const int thickness = std::max(1, toPhysical(1, dpi_));
  for (const auto& [id, shown] : nodes_) {
    // Only app bars and frames outside list rows, and on this window, are painted.
    if (shown.row != 0 || layerWindow(shown.layer) != window ||
        (shown.node.kind != NodeKind::appBar && shown.node.kind != NodeKind::frame)) {
      continue;
    }
    const POINT origin = layerOrigin(shown.layer);
    const Rect& r = shown.node.rect;
    RECT area{origin.x + toPhysical(r.x, dpi_), origin.y + toPhysical(r.y, dpi_), 0, 0};
    area.right = area.left + toPhysical(r.width, dpi_);
    area.bottom = area.top + toPhysical(r.height, dpi_);
    if (shown.node.kind == NodeKind::appBar) {
      FillRect(dc, &area, brush(shown.node.props.background.value_or(colors::kPrimary)));
    } else {
      HBRUSH edge = brush(kFrameColour);
      // The frame is drawn as four strips along the top, bottom, left and right, each of the set
      // thickness.
      for (RECT side : {RECT{area.left, area.top, area.right, area.top + thickness},
                        RECT{area.left, area.bottom - thickness, area.right, area.bottom},
                        RECT{area.left, area.top, area.left + thickness, area.bottom},
                        RECT{area.right - thickness, area.top, area.right, area.bottom}}) {
        FillRect(dc, &side, edge);
      }
    }
  }
}

Color Win32Renderer::colourBehind(const Shown& shown) const {
  // The walk starts at the parent, so a node's own background doesn't count as the colour behind
  // it.
  const Shown* parent = find(shown.node.parent);
  const std::optional<Color> behind = parent == nullptr ? std::nullopt : backgroundBehind(*parent);
  return behind.value_or(fromColorRef(GetSysColor(COLOR_WINDOW)));
}

void Win32Renderer::drawButton(const DRAWITEMSTRUCT& item) {
  auto it = byWindow_.find(item.hwndItem);
  const Shown* shown = it == byWindow_.end() ? nullptr : find(it->second);
  if (shown == nullptr || shown->node.kind != NodeKind::button) {
    return;
  }
  const NodeProps& props = shown->node.props;
  ButtonLook look;
  look.style = props.buttonStyle;
  look.background = props.background;
  look.textColor = props.style.color;
  look.behind = colourBehind(*shown);
  look.icon = props.icon;
  look.label = displayText(props.text);
  look.font = fonts_->font(props.style, dpi_);
  // A button counts as enabled only if both the toolkit and the system agree.
  look.enabled = props.enabled && (item.itemState & ODS_DISABLED) == 0;
  look.pressed = (item.itemState & ODS_SELECTED) != 0;
  // The focus is shown only while the window isn't hiding focus cues.
  look.focused = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
  paintButton(item.hDC, item.rcItem, look, dpi_);
}

std::optional<LRESULT> Win32Renderer::drawCheckBox(const Shown& box, NMCUSTOMDRAW& draw) {
  // All painting happens at prepaint and then skips the default drawing; the other stages are left
  // to default handling.
  if (draw.dwDrawStage != CDDS_PREPAINT) {
    return CDRF_DODEFAULT;
  }
  const Color behind = colourBehind(box);
  // A brush is made for this one paint and released at the end of the call.
  win32::UniqueGdiObject fill(CreateSolidBrush(toColorRef(behind)));
  FillRect(draw.hdc, &draw.rc, static_cast<HBRUSH>(fill.get()));
  CheckLook look;
  look.checked = SendMessageW(draw.hdr.hwndFrom, BM_GETCHECK, 0, 0) == BST_CHECKED;
  look.fill = box.node.props.background.value_or(colors::kPrimary);
  look.behind = behind;
  look.enabled = box.node.props.enabled;
  // The square fills the box.
  look.size = std::min(box.node.rect.width, box.node.rect.height);
  paintCheckSquare(draw.hdc, draw.rc, look, dpi_);
  // The focus shows unless the window hides its focus cues, as on a button.
  const auto cues = SendMessageW(draw.hdr.hwndFrom, WM_QUERYUISTATE, 0, 0);
  if ((draw.uItemState & CDIS_FOCUS) != 0 && (cues & UISF_HIDEFOCUS) == 0) {
    DrawFocusRect(draw.hdc, &draw.rc);
  }
  return CDRF_SKIPDEFAULT;
}

void Win32Renderer::barrierTapped() {
  // Barrier clicks and the Escape or close that come while a frame is being applied are dropped.
  if (applying_) {
    return;
  }
  // Only the top dialog takes input; one that the barrier does not dismiss
  // stays as it is.
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    const Shown* shown = find(*layer);
    if (shown != nullptr && shown->node.kind == NodeKind::dialog) {
      if (shown->node.props.barrierDismissible) {
        input_.tapBarrier(shown->node.id);
      }
      return;
    }
  }
}

void Win32Renderer::tapAt(HWND window, POINT physical) {
  const NodeId* best = nullptr;
  std::uint64_t bestOrder = 0;
  for (const auto& [id, shown] : nodes_) {
    if (shown.node.kind != NodeKind::tapArea || shown.row != 0 ||
        layerWindow(shown.layer) != window) {
      continue;
    }
    const POINT origin = layerOrigin(shown.layer);
    const Rect& r = shown.node.rect;
    // The click is made relative to the layer and converted to logical units, then tested against
    // a half-open rect that includes the left and top edges but not the right and bottom.
    const double x = toLogical(physical.x - origin.x, dpi_);
    const double y = toLogical(physical.y - origin.y, dpi_);
    const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    // Among overlapping areas, the latest-made wins. For example, areas with creation numbers 5
    // and 9 both containing the point give the tap to the one made ninth.
    if (inside && (best == nullptr || order_[id] > bestOrder)) {
      best = &id;
      bestOrder = order_[id];
    }
  }
  if (best != nullptr) {
    input_.tap(*best);
  }
}

// ---- the owner-data list view

std::optional<LRESULT> Win32Renderer::listNotification(const Shown& list, NMHDR* header) {
  // The list asks here for each item it shows; text and check state are built from the row's
  // content on demand.
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      LVITEMW& item = info->item;
      const auto& rows = listRows_[list.node.id];
      auto row = rows.find(item.iItem);
      std::wstring text;
      std::optional<bool> checked;
      if (row != rows.end()) {
        const Shown* rowShown = find(row->second);
        // Depth-first over the row's content: its texts in tree order.
        std::vector<NodeId> pending(rowShown->children.rbegin(), rowShown->children.rend());
        while (!pending.empty()) {
          const Shown* content = find(pending.back());
          pending.pop_back();
          if (content == nullptr) {
            continue;
          }
          if (content->node.kind == NodeKind::text) {
            // Texts are joined with two spaces. For example, "Name" and "" give "Name  ", which
            // the trim below turns into "Name". Tabs become spaces.
            text += (text.empty() ? L"" : L"  ") + displayText(content->node.props.text);
          } else if (content->node.kind == NodeKind::checkBox) {
            checked = content->node.props.checked;
          }
          pending.insert(pending.end(), content->children.rbegin(), content->children.rend());
        }
        std::replace(text.begin(), text.end(), L'\t', L' ');
        while (!text.empty() && text.back() == L' ') {
          text.pop_back();
        }
      } else {
        // Scrolled to rows not built yet: the toolkit builds them next frame.
        reportScroll(list);
      }
      if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
        // Text longer than the buffer the list view supplies is cut short.
        lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
      }
      if ((item.mask & LVIF_STATE) != 0) {
        // No square on a row without a box: its text still starts after the
        // square's room.
        item.state = INDEXTOSTATEIMAGEMASK(!checked ? 0 : *checked ? 2 : 1);
        item.stateMask = LVIS_STATEIMAGEMASK;
      }
      return 0;
    }
    case LVN_ENDSCROLL:
      reportScroll(list);
      return 0;
    default:
      return std::nullopt;
  }
}

// The rows show what the toolkit says (their check squares), never the
// list view's own selection or focus: the presses and keys that would give
// an item either are taken before the list view sees them.
LRESULT CALLBACK Win32Renderer::listInput(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                          UINT_PTR id, DWORD_PTR self) {
  // Nothing thrown may leave a window procedure.
  try {
    // Messages this returns a value for never reach the list view.
    if (auto handled =
            reinterpret_cast<Win32Renderer*>(self)->listMessage(window, message, wparam, lparam)) {
      return *handled;
    }
  } catch (...) {
  }
  if (message == WM_NCDESTROY) {
    // The subclass removes itself when the window is finally destroyed.
    RemoveWindowSubclass(window, &Win32Renderer::listInput, id);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

std::optional<LRESULT> Win32Renderer::listMessage(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  auto it = byWindow_.find(window);
  const Shown* list = it == byWindow_.end() ? nullptr : find(it->second);
  if (list == nullptr) {
    return std::nullopt;
  }
  // Returns the item under the pointer, or -1 if there is none.
  auto rowAt = [&] {
    LVHITTESTINFO hit{};
    hit.pt = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    return ListView_SubItemHitTest(window, &hit);
  };
  switch (message) {
    case WM_LBUTTONDOWN:
    // A press only gives focus and records the row. The list view never sees it, so it can't
    // select anything.
    case WM_LBUTTONDBLCLK:  // a second press, as on a button
      SetFocus(window);
      pressedRow_ = {window, rowAt()};
      return 0;
    case WM_LBUTTONUP: {
      // A tap: released on the row pressed.
      const auto [pressedList, row] = std::exchange(pressedRow_, {nullptr, -1});
      // The tap counts only if the release is on the same list and the same row as the press.
      // pressedRow_ is reset either way.
      if (pressedList == window && row >= 0 && rowAt() == row && !applying_) {
        input_.tapListRow(list->node.id, row);
      }
      return 0;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      SetFocus(window);
      return 0;
    case WM_KEYDOWN: {
      // The keys that move the list view's focus scroll the list instead.
      static constexpr std::pair<WPARAM, WORD> kScrolls[] = {{VK_UP, SB_LINEUP},
                                                             {VK_DOWN, SB_LINEDOWN},
                                                             {VK_PRIOR, SB_PAGEUP},
                                                             {VK_NEXT, SB_PAGEDOWN}};
      for (const auto& [key, scroll] : kScrolls) {
        if (wparam == key) {
          // The scrolls go straight to the list view, skipping this subclass. SB_ENDSCROLL is sent
          // after each one so the list view reports the end of the scroll.
          DefSubclassProc(window, WM_VSCROLL, scroll, 0);
          DefSubclassProc(window, WM_VSCROLL, SB_ENDSCROLL, 0);
        }
      }
      // Home and End bring the first or last row into view; an empty list ignores them.
      if ((wparam == VK_HOME || wparam == VK_END) && list->node.props.rowCount > 0) {
        ListView_EnsureVisible(
            window, wparam == VK_HOME ? 0 : static_cast<int>(list->node.props.rowCount - 1), FALSE);
      }
      // Every key-down is consumed here; the new top row, if any, is reported.
      reportScroll(*list);
      return 0;
    }
    case WM_CHAR:  // typing would select the row whose text it starts
      return 0;
    case WM_SETFOCUS: {
      // The default handling runs first, and any focus or selection it gave an item is then
      // cleared.
      const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
      // Should the list view give an item the focus of its own accord.
      for (const UINT state : {LVNI_FOCUSED, LVNI_SELECTED}) {
        const int item = ListView_GetNextItem(window, -1, state);
        if (item >= 0) {
          ListView_SetItemState(window, item, 0, LVIS_FOCUSED | LVIS_SELECTED);
        }
      }
      return result;
    }
    default:
      return std::nullopt;
  }
}

void Win32Renderer::reportScroll(const Shown& list) {
  // While a frame is being applied, the list's position comes from the toolkit and is not reported
  // back.
  if (applying_ || !list.control) {
    return;
  }
  const std::int64_t top = ListView_GetTopIndex(list.control.get());
  auto& reported = reportedTopRow_[list.node.id];
  const auto shownTop = static_cast<std::int64_t>(
      list.node.props.rowHeight > 0 ? list.node.props.scrollOffset / list.node.props.rowHeight : 0);
  // No report is made when the top already matches what the toolkit shows or what was last
  // reported, so scrolling doesn't flood the toolkit with the same value.
  if (top == shownTop || top == reported) {
    return;
  }
  reported = top;
  input_.scrollList(list.node.id, static_cast<double>(top) * list.node.props.rowHeight);
}

void Win32Renderer::scrollListTo(const Shown& list) {
  // With no positive row height, no row position can be worked out, so nothing scrolls.
  if (list.node.props.rowHeight <= 0) {
    return;
  }
  const auto wanted =
      static_cast<std::int64_t>(list.node.props.scrollOffset / list.node.props.rowHeight);
  const std::int64_t top = ListView_GetTopIndex(list.control.get());
  if (wanted != top) {
    // The list view may add to the row height it was given: scroll by its own.
    RECT item{LVIR_BOUNDS, 0, 0, 0};
    int rowPixels = std::max(1, toPhysical(list.node.props.rowHeight, dpi_));
    if (ListView_GetItemRect(list.control.get(), static_cast<int>(top), &item, LVIR_BOUNDS) &&
        item.bottom > item.top) {
      rowPixels = item.bottom - item.top;
    }
    // For example, wanted 5, top 2 and rows 48 pixels high scroll by 144 pixels. ListView_Scroll
    // takes a pixel distance in report view.
    ListView_Scroll(list.control.get(), 0, static_cast<int>((wanted - top) * rowPixels));
  }
  // Recording the target as reported keeps the scroll this causes from being sent back to the
  // toolkit.
  reportedTopRow_[list.node.id] = wanted;
}

}  // namespace tessivar::ui
