// The Win32 renderer with real controls under Wine: frames go in, controls
// are read back with the Win32 API and pressed with window messages, and the
// input the renderer reports is recorded.
#include "platform/ui/win32/win32_renderer.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "platform/ui/win32/tests/own_window_click.h"
#include "platform/ui/win32/tests/renderer_harness.h"

namespace tessivar::ui {
namespace {

using rendertest::classOf;
using rendertest::drainMessages;
using rendertest::kScreen;
using rendertest::node;
using rendertest::RendererHarness;
using rendertest::screenWith;
using rendertest::textOf;
using rendertest::updating;
using rendertest::withText;

// harness is declared first so that it is built before renderer and events bind to its members.
// Declaring these fields in another order would bind the references to an object not yet built.
class Win32RendererTest : public ::testing::Test {
 protected:
  RendererHarness harness;
  Win32Renderer& renderer = harness.renderer();
  // Each input the renderer reports arrives as one string, such as "tap 2" or "scroll 40 198", in
  // the order reported.
  std::vector<std::string>& events = harness.input.events;
};

// name becomes the test's name; className is the Win32 window class that the kind must create.
struct KindCase {
  const char* name;
  NodeKind kind;
  const char* className;
};

class ControlKinds : public ::testing::TestWithParam<KindCase> {};

// Every kind gets the same node, id 2 with text x. The control must be a direct child of the
// harness's view and of the expected class.
TEST_P(ControlKinds, EachKindIsARealChildControlOfTheView) {
  RendererHarness harness;
  harness.renderer().applyFrame(
      screenWith({node(2, kScreen, GetParam().kind, {10, 10, 100, 24}, withText("x"))}));
  HWND control = harness.renderer().windowOf(2);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetParent(control), harness.view());
  EXPECT_EQ(classOf(control), GetParam().className);
}

// A check box is a Button too, and the spinner is a progress bar rather than a control class of
// its own.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ControlKinds,
    ::testing::Values(KindCase{"Text", NodeKind::text, "Static"},
                      KindCase{"Button", NodeKind::button, "Button"},
                      KindCase{"CheckBox", NodeKind::checkBox, "Button"},
                      KindCase{"TextField", NodeKind::textField, "Edit"},
                      KindCase{"List", NodeKind::list, "SysListView32"},
                      KindCase{"Spinner", NodeKind::spinner, "msctls_progress32"}),
    [](const ::testing::TestParamInfo<KindCase>& each) { return each.param.name; });

// These kinds get no window: after the frame, the view has no child window at all.
TEST_F(Win32RendererTest, PaintedKindsMakeNoControl) {
  NodeProps bar;
  bar.background = colors::kPrimary;
  renderer.applyFrame(screenWith({node(2, kScreen, NodeKind::appBar, {0, 0, 600, 56}, bar),
                                  node(3, kScreen, NodeKind::frame, {10, 60, 100, 100}),
                                  node(4, kScreen, NodeKind::tapArea, {10, 60, 100, 100})}));
  EXPECT_EQ(GetWindow(harness.view(), GW_CHILD), nullptr);
}

TEST_F(Win32RendererTest, ButtonPressIsReportedAsATapAndAnUpdateKeepsTheControl) {
  renderer.applyFrame(
      screenWith({node(2, kScreen, NodeKind::button, {10, 10, 120, 30}, withText("Press"))}));
  HWND button = renderer.windowOf(2);
  EXPECT_EQ(textOf(button), L"Press");
  // BM_CLICK makes the button click as a user's press would; the report names the node id, not the
  // window.
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(events, std::vector<std::string>{"tap 2"});

  NodeProps disabled = withText("Pressed");
  disabled.enabled = false;
  // updating sends the same id again as a change rather than a new node, so the renderer must
  // reuse the window and change only its text and enabled state.
  renderer.applyFrame(updating({node(2, kScreen, NodeKind::button, {10, 10, 120, 30}, disabled)}));
  EXPECT_EQ(renderer.windowOf(2), button);
  EXPECT_EQ(textOf(button), L"Pressed");
  EXPECT_FALSE(IsWindowEnabled(button));
}

TEST_F(Win32RendererTest, ClearIconShowsACross) {
  NodeProps props;
  props.icon = Icon::clear;
  renderer.applyFrame(screenWith({node(2, kScreen, NodeKind::button, {0, 0, 36, 36}, props)}));
  // With an icon and no text, the button's window text becomes the single character U+2715.
  EXPECT_EQ(textOf(renderer.windowOf(2)), L"\u2715");
}

TEST_F(Win32RendererTest, TextShowsItsLinesWithoutATrailingLineEnd) {
  renderer.applyFrame(
      screenWith({node(2, kScreen, NodeKind::text, {0, 0, 200, 40}, withText("one\ntwo\n"))}));
  HWND text = renderer.windowOf(2);
  // Line ends become the CR LF pairs a Static control shows, and the last one is dropped:
  // "one\ntwo\n" gives "one\r\ntwo".
  EXPECT_EQ(textOf(text), L"one\r\ntwo");
  // Text arrives as UTF-8 and goes into the control as UTF-16: the two bytes C3 A9 become the
  // single unit U+00E9.
  renderer.applyFrame(
      updating({node(2, kScreen, NodeKind::text, {0, 0, 200, 40}, withText("caf\xC3\xA9"))}));
  EXPECT_EQ(renderer.windowOf(2), text);
  EXPECT_EQ(textOf(text), L"caf\u00E9");
}

TEST_F(Win32RendererTest, RemovedNodesLoseTheirControls) {
  renderer.applyFrame(
      screenWith({node(2, kScreen, NodeKind::text, {0, 0, 50, 20}, withText("a")),
                  node(3, kScreen, NodeKind::text, {0, 20, 50, 20}, withText("b"))}));
  HWND removed = renderer.windowOf(2);
  HWND kept = renderer.windowOf(3);
  // An update that creates nothing and removes only node 2; node 3 must keep its window.
  FrameUpdate frame = updating({});
  frame.removed = {2};
  renderer.applyFrame(frame);
  EXPECT_FALSE(IsWindow(removed));
  EXPECT_EQ(renderer.windowOf(2), nullptr);
  EXPECT_EQ(renderer.windowOf(3), kept);
}

TEST_F(Win32RendererTest, TextFieldFiltersDigitsLimitsLengthAndReportsWhatWasTyped) {
  NodeProps props;
  props.digitsOnly = true;
  props.maxLength = 4;
  props.hint = "Session";
  props.label = "Session number";
  props.centred = true;
  renderer.applyFrame(
      screenWith({node(2, kScreen, NodeKind::textField, {10, 10, 200, 48}, props)}));
  HWND field = renderer.windowOf(2);
  // digitsOnly maps to ES_NUMBER and centred to ES_CENTER; maxLength becomes the edit's text limit
  // and hint becomes its cue banner.
  EXPECT_TRUE(GetWindowLongPtrW(field, GWL_STYLE) & ES_NUMBER);
  EXPECT_TRUE(GetWindowLongPtrW(field, GWL_STYLE) & ES_CENTER);
  EXPECT_EQ(SendMessageW(field, EM_GETLIMITTEXT, 0, 0), 4);
  wchar_t cue[64] = {};
  SendMessageW(field, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64);
  EXPECT_STREQ(cue, L"Session");

  // Typed one character at a time: the edit rejects a, the digits 1, 2, 3 and 4 fill the limit of
  // 4, and 5 and 6 are refused, which leaves 1234.
  for (wchar_t c : std::wstring(L"1a23456")) {
    SendMessageW(field, WM_CHAR, c, 0);
  }
  EXPECT_EQ(textOf(field), L"1234");
  ASSERT_FALSE(events.empty());
  // Every change may be reported, so only the last report is checked; it carries the node id and
  // the whole text.
  EXPECT_EQ(events.back(), "edit 2 1234");

  // The toolkit's kept text goes back in without being reported again.
  events.clear();
  props.text = "12";
  renderer.applyFrame(updating({node(2, kScreen, NodeKind::textField, {10, 10, 200, 48}, props)}));
  EXPECT_EQ(textOf(field), L"12");
  EXPECT_TRUE(events.empty());
}

TEST_F(Win32RendererTest, ObscuredFieldHidesItsText) {
  NodeProps props;
  props.obscured = true;
  props.text = "secret";
  renderer.applyFrame(screenWith({node(2, kScreen, NodeKind::textField, {0, 0, 200, 30}, props)}));
  // EM_GETPASSWORDCHAR is non-zero for a masked edit; the text itself is stored unchanged and only
  // shown masked.
  EXPECT_NE(SendMessageW(renderer.windowOf(2), EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_EQ(textOf(renderer.windowOf(2)), L"secret");
}

TEST_F(Win32RendererTest, CheckBoxShowsItsStateAndAClickAsksTheToolkit) {
  NodeProps props;
  props.checked = true;
  renderer.applyFrame(screenWith({node(2, kScreen, NodeKind::checkBox, {0, 0, 20, 20}, props)}));
  HWND box = renderer.windowOf(2);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  // The click is reported as a toggle, but the box keeps its state until a frame from the toolkit
  // changes checked.
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(events, std::vector<std::string>{"toggle 2"});
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED) << "the toolkit decides";
}

TEST_F(Win32RendererTest, SpinnerIsAMarqueeProgressBar) {
  renderer.applyFrame(screenWith({node(2, kScreen, NodeKind::spinner, {0, 0, 40, 40})}));
  // A marquee bar animates without a position, so the spinner needs no progress value.
  EXPECT_TRUE(GetWindowLongPtrW(renderer.windowOf(2), GWL_STYLE) & PBS_MARQUEE);
}

TEST_F(Win32RendererTest, TapInsideATapAreaIsReported) {
  // Node 3 lies inside node 2. A release at (110, 110) hits only node 2. At (125, 125) it hits
  // both, and only node 3, the later node, is reported. (10, 10) hits neither and reports nothing.
  renderer.applyFrame(screenWith({node(2, kScreen, NodeKind::tapArea, {100, 100, 50, 50}),
                                  node(3, kScreen, NodeKind::tapArea, {120, 120, 10, 10})}));
  // Only the release is sent, with no press before it, and it still counts as a tap.
  SendMessageW(harness.view(), WM_LBUTTONUP, 0, MAKELPARAM(110, 110));
  SendMessageW(harness.view(), WM_LBUTTONUP, 0, MAKELPARAM(125, 125));
  SendMessageW(harness.view(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(events, (std::vector<std::string>{"tap 2", "tap 3"}));
}

TEST_F(Win32RendererTest, ViewSizeIsReportedInLogicalPixels) {
  renderer.applyFrame(screenWith({}, 144));
  // At 144 DPI, a device size of 600 by 450 is 600 * 96 / 144 = 400 by 450 * 96 / 144 = 300
  // logical pixels.
  SendMessageW(harness.view(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(600, 450));
  EXPECT_EQ(events, std::vector<std::string>{"resize 400x300"});
}

// At 144 DPI lengths scale by 1.5. The rect 10, 20, 100, 30 becomes 15, 30, 150, 45 in the view's
// client pixels, and a size-12 font gets an lfHeight of -18.
TEST_F(Win32RendererTest, LengthsAndFontsScaleWithTheDpi) {
  NodeProps props = withText("scaled");
  props.style.size = 12;
  renderer.applyFrame(
      screenWith({node(2, kScreen, NodeKind::text, {10, 20, 100, 30}, props)}, 144));
  RECT rect;
  GetWindowRect(renderer.windowOf(2), &rect);
  // GetWindowRect gives screen coordinates; MapWindowPoints over the RECT's two points turns them
  // into the view's client coordinates.
  MapWindowPoints(HWND_DESKTOP, harness.view(), reinterpret_cast<POINT*>(&rect), 2);
  EXPECT_EQ(rect.left, 15);
  EXPECT_EQ(rect.top, 30);
  EXPECT_EQ(rect.right - rect.left, 150);
  EXPECT_EQ(rect.bottom - rect.top, 45);
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(renderer.windowOf(2), WM_GETFONT, 0, 0)),
             sizeof(font), &font);
  EXPECT_EQ(font.lfHeight, -18);
}

TEST_F(Win32RendererTest, NamedFamilyGetsAMonospacedFaceWithFallbacks) {
  NodeProps frameText = withText("TN  123");
  frameText.style.family = "RobotoMono";
  renderer.applyFrame(
      screenWith({node(2, kScreen, NodeKind::text, {0, 0, 200, 20}, frameText),
                  node(3, kScreen, NodeKind::text, {0, 20, 200, 20}, withText("ui"))}));
  auto faceOf = [&](NodeId id) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(renderer.windowOf(id), WM_GETFONT, 0, 0)),
               sizeof(font), &font);
    return std::wstring(font.lfFaceName);
  };
  // The face found for RobotoMono depends on which fonts are installed, so any of the three names
  // passes. Node 3 names no family and must get a different face.
  const std::wstring mono = faceOf(2);
  EXPECT_TRUE(mono == L"RobotoMono" || mono == L"Consolas" || mono == L"Courier New")
      << mono.c_str();
  EXPECT_NE(faceOf(3), mono);

  // Reloading the fonts must give the same face back and report nothing to the toolkit.
  renderer.reloadFonts();
  EXPECT_EQ(faceOf(2), mono);
  EXPECT_TRUE(events.empty());
}

TEST_F(Win32RendererTest, EveryAppliedFrameIsReportedDrawn) {
  renderer.applyFrame(screenWith({}));
  renderer.applyFrame(updating({}));
  // framesDrawn counts one per applyFrame, whether or not the frame creates any nodes.
  EXPECT_EQ(harness.framesDrawn, 2);
}

// ---- dialogs and the message bar

constexpr NodeId kDialog = 10;

// Dialog 10 is a root with parent 0 that holds text 11 and button 12; layers lists the dialog's
// layer above the screen.
FrameUpdate openDialog(bool barrierDismissible = false) {
  FrameUpdate frame = screenWith({});
  NodeProps dialog;
  dialog.barrierDismissible = barrierDismissible;
  frame.created.push_back(node(kDialog, 0, NodeKind::dialog, {100, 100, 300, 150}, dialog));
  frame.created.push_back(node(11, kDialog, NodeKind::text, {10, 10, 280, 20}, withText("Clear?")));
  frame.created.push_back(node(12, kDialog, NodeKind::button, {200, 100, 80, 30}, withText("Yes")));
  frame.layers = {kScreen, kDialog};
  return frame;
}

TEST_F(Win32RendererTest, DialogIsAnOwnedPopupThatDisablesItsOwnerWhileOpen) {
  renderer.applyFrame(openDialog());
  HWND dialog = renderer.windowOf(kDialog);
  ASSERT_NE(dialog, nullptr);
  // The dialog is owned, not parented: GW_OWNER returns the harness's owner window, not the view.
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), harness.owner());
  EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_STYLE) & WS_POPUP);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_FALSE(IsWindowEnabled(harness.owner()));
  RECT client;
  GetClientRect(dialog, &client);
  // The node's 300 by 150 becomes the dialog's client area, not its outer window size.
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 150);

  HWND yes = renderer.windowOf(12);
  EXPECT_EQ(GetParent(yes), dialog);
  EXPECT_EQ(textOf(renderer.windowOf(11)), L"Clear?");
  SendMessageW(yes, BM_CLICK, 0, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"tap 12"}));
  HWND barrier = renderer.barrierWindow();
  ASSERT_NE(barrier, nullptr);
  EXPECT_TRUE(IsWindowVisible(barrier));

  // The children are removed before the dialog. Closing it must destroy the window, enable the
  // owner again and hide the barrier.
  FrameUpdate close = updating({});
  close.removed = {12, 11, kDialog};
  renderer.applyFrame(close);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(IsWindowEnabled(harness.owner()));
  EXPECT_FALSE(IsWindowVisible(barrier));
}

// Escape in the dialog or in one of its controls, a click beside the dialog
// and closing its window: taps on the barrier where the dialog's barrier
// dismisses it, nothing otherwise. A click in the dialog is never one.
class DialogDismissal : public ::testing::TestWithParam<bool> {};

TEST_P(DialogDismissal, EscapeAClickOutsideAndClosingTapTheBarrierOnlyWhereItDismisses) {
  RendererHarness harness;
  Win32Renderer& renderer = harness.renderer();
  renderer.applyFrame(openDialog(GetParam()));
  HWND dialog = renderer.windowOf(kDialog);
  // Turns a point in the view's client pixels into screen pixels and returns the window that
  // clickOwnWindowAt reports under it.
  auto clickAt = [&](POINT inView) {
    POINT onScreen = inView;
    ClientToScreen(harness.view(), &onScreen);
    return testing::clickOwnWindowAt(onScreen);
  };

  // (150, 150) is inside the dialog, which covers 100..400 by 100..250; (20, 20) is outside it.
  EXPECT_EQ(clickAt({150, 150}), dialog) << "the dialog lies above the barrier";
  EXPECT_TRUE(harness.input.events.empty());
  // The four dismiss attempts are Escape on the dialog, Escape on its Yes button, the click beside
  // it and WM_CLOSE. Each gives one "barrier 10" report when the dialog is dismissible, so four in
  // all, and none otherwise.
  SendMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessageW(renderer.windowOf(12), WM_KEYDOWN, VK_ESCAPE, 0);
  HWND beside = clickAt({20, 20});
  EXPECT_EQ(beside, renderer.barrierWindow())
      << "beside the dialog lies the barrier, not " << classOf(beside);
  SendMessageW(dialog, WM_CLOSE, 0, 0);

  const std::vector<std::string> expected =
      GetParam() ? std::vector<std::string>(4, "barrier 10") : std::vector<std::string>{};
  EXPECT_EQ(harness.input.events, expected);
  EXPECT_TRUE(IsWindow(dialog)) << "the toolkit closes it";
}

INSTANTIATE_TEST_SUITE_P(Barriers, DialogDismissal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& each) {
                           return each.param ? "BarrierDismissible" : "NotBarrierDismissible";
                         });

TEST_F(Win32RendererTest, DisabledButtonIgnoresClicks) {
  NodeProps props = withText("Stop");
  props.enabled = false;
  renderer.applyFrame(screenWith({node(2, kScreen, NodeKind::button, {10, 10, 80, 36}, props)}));
  HWND button = renderer.windowOf(2);
  SendMessageW(button, BM_CLICK, 0, 0);
  // A BN_CLICKED sent straight to the view, as if from the button, must be dropped as well. The
  // check therefore rests on the node's enabled state, not only on the control's.
  SendMessageW(harness.view(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
  EXPECT_TRUE(events.empty());
}

TEST_F(Win32RendererTest, OnlyTheTopDialogTakesInput) {
  FrameUpdate frame = openDialog();
  // Dialog 20 opens above dialog 10; the lower dialog is disabled and only the top one is enabled.
  frame.created.push_back(node(20, 0, NodeKind::dialog, {120, 120, 200, 100}));
  frame.layers = {kScreen, kDialog, 20};
  renderer.applyFrame(frame);
  EXPECT_FALSE(IsWindowEnabled(renderer.windowOf(kDialog)));
  EXPECT_TRUE(IsWindowEnabled(renderer.windowOf(20)));

  // updating's second argument gives the layers left after the frame: only the screen and dialog
  // 10.
  FrameUpdate close = updating({}, {kScreen, kDialog});
  close.removed = {20};
  renderer.applyFrame(close);
  EXPECT_TRUE(IsWindowEnabled(renderer.windowOf(kDialog)));
  // Dialog 10 takes input again, while the owner stays disabled because a dialog is still open.
  EXPECT_FALSE(IsWindowEnabled(harness.owner()));
}

TEST_F(Win32RendererTest, MessageBarIsAStripOverTheScreenWithItsTextOnIt) {
  FrameUpdate frame =
      screenWith({node(2, kScreen, NodeKind::text, {0, 400, 600, 40}, withText("under"))});
  frame.created.push_back(
      node(30, 0, NodeKind::messageBar, {0, 392, 600, 48}, withText("Sign-in failed")));
  frame.created.push_back(
      node(31, 30, NodeKind::text, {16, 14, 568, 20}, withText("Sign-in failed")));
  frame.layers = {kScreen, 30};
  renderer.applyFrame(frame);
  HWND bar = renderer.windowOf(30);
  HWND text = renderer.windowOf(31);
  // The bar and its text are both children of the view, so the text's position is the bar's origin
  // plus its own offset: (0 + 16, 392 + 14).
  EXPECT_EQ(GetParent(bar), harness.view());
  EXPECT_EQ(GetParent(text), harness.view());
  EXPECT_EQ(textOf(bar), L"") << "the bar's text child shows the message";
  EXPECT_EQ(textOf(text), L"Sign-in failed");
  RECT placed;
  GetWindowRect(text, &placed);
  MapWindowPoints(HWND_DESKTOP, harness.view(), reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 16);
  EXPECT_EQ(placed.top, 392 + 14);
  // The text above the bar, the bar above the screen's text: earlier in
  // the z-order.
  std::vector<HWND> order;
  // GW_CHILD gives the topmost child and GW_HWNDNEXT walks downward, so the vector runs from top
  // to bottom.
  for (HWND at = GetWindow(harness.view(), GW_CHILD); at != nullptr;
       at = GetWindow(at, GW_HWNDNEXT)) {
    order.push_back(at);
  }
  EXPECT_EQ(order, (std::vector<HWND>{text, bar, renderer.windowOf(2)}));
}

// ---- the owner-data list

constexpr NodeId kList = 40;

// The list node with rows of 22 logical pixels. rows is the total count, offset the scroll in
// logical pixels, first the index of the first built row, and built the number of rows that have
// nodes in the frame.
RenderNode listNode(std::int64_t rows, double offset, std::int64_t first, std::int64_t built) {
  NodeProps props;
  props.rowCount = rows;
  props.rowHeight = 22;
  props.scrollOffset = offset;
  props.firstRow = first;
  props.rowsBuilt = built;
  return node(kList, kScreen, NodeKind::list, {0, 0, 320, 220}, props);
}

// Row i is node 1000 + 2i, its text 1001 + 2i.
void addRows(std::vector<RenderNode>& nodes, std::int64_t first, std::int64_t count,
             bool withCheckBoxes = false) {
  // Each row's text ends in a tab, CR and LF; the list must show it without them, as itemText
  // returns "TN 3" for row 3.
  for (std::int64_t i = first; i < first + count; ++i) {
    NodeProps row;
    row.rowIndex = i;
    const auto id = static_cast<NodeId>(1000 + 2 * i);
    nodes.push_back(
        node(id, kList, NodeKind::listRow, {0, 22.0 * static_cast<double>(i), 320, 22}, row));
    if (withCheckBoxes) {
      NodeProps box;
      box.checked = i % 2 == 0;
      // Boxes take id + 500000 so that they stay clear of the row and text ids of the few rows
      // used here.
      nodes.push_back(node(id + 500000, id, NodeKind::checkBox,
                           {0, 22.0 * static_cast<double>(i), 14, 14}, box));
    }
    nodes.push_back(node(id + 1, id, NodeKind::text, {20, 22.0 * static_cast<double>(i), 260, 12},
                         withText("TN " + std::to_string(i) + "\t\r\n")));
  }
}

// The buffer is zeroed first, so a row that the list gives no text reads back as an empty string;
// longer text is cut at 255 characters.
std::wstring itemText(HWND list, int item) {
  wchar_t text[256] = {};
  LVITEMW request{};
  request.iSubItem = 0;
  request.pszText = text;
  request.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
               reinterpret_cast<LPARAM>(&request));
  return text;
}

TEST_F(Win32RendererTest, ListOfAHundredThousandRowsShowsTheBuiltRows) {
  std::vector<RenderNode> nodes{listNode(100000, 0, 0, 10)};
  addRows(nodes, 0, 10);
  renderer.applyFrame(screenWith(std::move(nodes)));
  HWND list = renderer.windowOf(kList);
  // LVS_OWNERDATA holds no items of its own: the count is 100000, but text is asked for row by
  // row, and only the 10 built rows have any.
  EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & LVS_OWNERDATA);
  EXPECT_EQ(ListView_GetItemCount(list), 100000);
  EXPECT_EQ(itemText(list, 3), L"TN 3");
  EXPECT_EQ(itemText(list, 50000), L"") << "not built";

  // The toolkit builds other rows: the same list view shows them.
  FrameUpdate scrolled = updating({listNode(100000, 22.0 * 50000, 50000, 10)});
  scrolled.removed = {};
  for (int i = 0; i < 10; ++i) {
    scrolled.removed.push_back(static_cast<NodeId>(1001 + 2 * i));
    scrolled.removed.push_back(static_cast<NodeId>(1000 + 2 * i));
  }
  addRows(scrolled.created, 50000, 10);
  renderer.applyFrame(scrolled);
  EXPECT_EQ(renderer.windowOf(kList), list);
  EXPECT_EQ(itemText(list, 50003), L"TN 50003");
  EXPECT_EQ(itemText(list, 3), L"");
  EXPECT_EQ(ListView_GetTopIndex(list), 50000) << "scrolled to the toolkit's offset";
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  ListView_GetItemRect(list, 50000, &row, LVIR_BOUNDS);
  EXPECT_EQ(row.bottom - row.top, 22) << "rows as high as the toolkit's";
  EXPECT_TRUE(events.empty()) << "its own scrolling is not reported";
}

TEST_F(Win32RendererTest, ScrollingTheListIsReportedInLogicalPixels) {
  std::vector<RenderNode> nodes{listNode(1000, 0, 0, 10)};
  addRows(nodes, 0, 10);
  renderer.applyFrame(screenWith(std::move(nodes)));
  HWND list = renderer.windowOf(kList);
  // Scroll messages as a scroll bar sends them: move the thumb to the top, go one page down, then
  // end the scroll.
  SendMessageW(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
  SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
  SendMessageW(list, WM_VSCROLL, SB_ENDSCROLL, 0);
  const int top = ListView_GetTopIndex(list);
  ASSERT_GT(top, 0);
  itemText(list, top + 1);  // the list view asks for a row that is not built
  ASSERT_FALSE(events.empty()) << top;
  // The offset is the new top row times the row height of 22, so a top of 9 is reported as "scroll
  // 40 198".
  EXPECT_EQ(events.back(), "scroll 40 " + std::to_string(top * 22));
}

TEST_F(Win32RendererTest, RowCheckBoxesShowAsItemStates) {
  std::vector<RenderNode> nodes{listNode(100, 0, 0, 4)};
  addRows(nodes, 0, 4, true);
  renderer.applyFrame(screenWith(std::move(nodes)));
  HWND list = renderer.windowOf(kList);
  EXPECT_TRUE(ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES);
  // State image 2 is the ticked square and 1 the empty one. addRows ticks even rows, so row 0
  // shows 2 and row 1 shows 1.
  EXPECT_EQ(ListView_GetItemState(list, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(ListView_GetItemState(list, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
}

// Each row is pressed and released 40 pixels in from its left and halfway down it; drainMessages
// then handles whatever the clicks posted.
void clickRows(HWND list, const std::vector<int>& rows) {
  for (const int row : rows) {
    RECT item{};
    item.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM(item.left + 40, (item.top + item.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
  }
  drainMessages();
}

// The keys that move a list view's focus and selection, and typing, which
// selects the row whose text it starts.
void pressListKeys(HWND list) {
  struct Key {
    WPARAM key;
    wchar_t typed;  // 0: none
  };
  // Down, Space, End, Home and t. Space and t also send their WM_CHAR, as a keyboard would, and
  // every key gets its key-up.
  for (const Key& each :
       {Key{VK_DOWN, 0}, Key{VK_SPACE, L' '}, Key{VK_END, 0}, Key{VK_HOME, 0}, Key{'T', L't'}}) {
    SendMessageW(list, WM_KEYDOWN, each.key, 0);
    if (each.typed != 0) {
      SendMessageW(list, WM_CHAR, each.typed, 0);
    }
    SendMessageW(list, WM_KEYUP, each.key, 0);
  }
  drainMessages();
}

// Rows with and without their check squares: a click on a row is reported
// and nothing else changes; no row takes the list view's selection or focus.
class RowClicks : public Win32RendererTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RowClicks, AreReportedAndLeaveNoRowSelectedOrFocused) {
  std::vector<RenderNode> nodes{listNode(100, 0, 0, 10)};
  addRows(nodes, 0, 10, GetParam());
  renderer.applyFrame(screenWith(std::move(nodes)));
  HWND list = renderer.windowOf(kList);

  clickRows(list, {2, 5, 5});
  // The second click on row 5 is reported again: repeated clicks on one row are not merged.
  EXPECT_EQ(events, (std::vector<std::string>{"row 40 2", "row 40 5", "row 40 5"}));
  // The clicks give the list the keyboard focus, so the keys pressed next reach the list itself.
  EXPECT_EQ(GetFocus(), list);
  pressListKeys(list);

  EXPECT_EQ(ListView_GetSelectedCount(list), 0u);
  EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), -1);
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(ListView_GetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED), 0u) << "row " << row;
    // Neither the clicks nor Space change a square; each row keeps the state the frame set.
    if (GetParam()) {
      EXPECT_EQ(ListView_GetItemState(list, row, LVIS_STATEIMAGEMASK),
                INDEXTOSTATEIMAGEMASK(row % 2 == 0 ? 2 : 1))
          << "row " << row << ": the toolkit ticks the squares";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RowClicks, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& each) {
                           return each.param ? "WithCheckSquares" : "Plain";
                         });

TEST_F(Win32RendererTest, PressAndReleaseOnDifferentRowsIsNoTap) {
  std::vector<RenderNode> nodes{listNode(100, 0, 0, 10)};
  addRows(nodes, 0, 10);
  renderer.applyFrame(screenWith(std::move(nodes)));
  HWND list = renderer.windowOf(kList);
  auto middleOf = [&](int row) {
    RECT item{};
    item.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return MAKELPARAM(item.left + 40, (item.top + item.bottom) / 2);
  };
  // The press lands on row 1 and the release on row 3; with the two on different rows, nothing is
  // reported.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, middleOf(1));
  SendMessageW(list, WM_LBUTTONUP, 0, middleOf(3));
  EXPECT_TRUE(events.empty());
}

TEST_F(Win32RendererTest, KeysThatWouldMoveTheRowFocusScrollTheList) {
  std::vector<RenderNode> nodes{listNode(1000, 0, 0, 10)};
  addRows(nodes, 0, 10);
  renderer.applyFrame(screenWith(std::move(nodes)));
  HWND list = renderer.windowOf(kList);
  SetFocus(list);
  // The number of rows that fit in the list's view; the table below moves the top row by this
  // amount.
  const int page = ListView_GetCountPerPage(list);
  ASSERT_GT(page, 1);
  struct Step {
    WPARAM key;
    int top;
  };
  // For a page of 10 rows: PageDown puts row 10 at the top, Down row 11, Up row 10, End row 990,
  // PageUp row 980 and Home row 0. Each is reported as the top row times 22, such as "scroll 40
  // 21780" for End.
  for (const Step& step :
       {Step{VK_NEXT, page}, Step{VK_DOWN, page + 1}, Step{VK_UP, page}, Step{VK_END, 1000 - page},
        Step{VK_PRIOR, 1000 - 2 * page}, Step{VK_HOME, 0}}) {
    SendMessageW(list, WM_KEYDOWN, step.key, 0);
    EXPECT_EQ(ListView_GetTopIndex(list), step.top) << "key " << step.key;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "scroll 40 " + std::to_string(step.top * 22)) << "key " << step.key;
    // The toolkit takes the offset.
    renderer.applyFrame(updating({listNode(1000, step.top * 22.0, step.top, 0)}));
  }
  // After all the keys, no row has the focus, because every key only scrolled the list.
  EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), -1);
}

}  // namespace
}  // namespace tessivar::ui
