// How the Win32 renderer's controls look: they are painted into memory with
// PrintWindow, as a screenshot would show them, and their pixels are read.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/ui/win32/tests/renderer_harness.h"
#include "platform/ui/win32/win32_renderer.h"

namespace tessivar::ui {
namespace {

using rendertest::closeTo;
using rendertest::hex;
using rendertest::kScreen;
using rendertest::node;
using rendertest::Picture;
using rendertest::RendererHarness;
using rendertest::screenWith;
using rendertest::withText;

// Background of a text-style button and of a button's outside; also the backdrop the list pictures
// are printed over.
constexpr Color kWhite{0xFFFFFFFF};
constexpr Color kDisabledFill{0xFFE0E0E0};  // black at 12 % on white
constexpr Color kDisabledText{0xFF9E9E9E};  // black at 38 % on white
// Border of an unticked check square; also the colour looked for before the text of an unticked
// list row.
constexpr Color kUncheckedBorder{0xFF757575};

// One row of the table below: the props a button gets and the three colours its picture must show.
// name becomes the test's name through the instantiation's last argument.
struct ButtonCase {
  const char* name;
  ButtonStyle style;
  // Empty leaves the style's own colour: the first case expects a raised button with no background
  // in kPrimary.
  std::optional<Color> background;
  bool enabled;
  Color fill;    // inside the button, away from the label
  Color border;  // the middle of its top edge
  Color ink;     // the label's colour
};

class ButtonLooks : public ::testing::TestWithParam<ButtonCase> {};

// Builds one 100 by 36 button at the default DPI, where logical and device pixels match, so the
// sample points below are in the button's own pixels.
TEST_P(ButtonLooks, FillBorderAndLabelFollowTheStyle) {
  const ButtonCase& c = GetParam();
  RendererHarness harness;
  NodeProps props = withText("Sign Out");
  props.buttonStyle = c.style;
  props.background = c.background;
  props.enabled = c.enabled;
  props.style.size = 12;
  harness.renderer().applyFrame(
      screenWith({node(2, kScreen, NodeKind::button, {10, 10, 100, 36}, props)}));
  // Node id 2 is the only node; windowOf maps it back to the window the renderer made for it.
  HWND button = harness.renderer().windowOf(2);
  EXPECT_EQ(FindWindowExW(harness.view(), nullptr, L"Button", L"Sign Out"), button)
      << "a real BUTTON with its label as window text";

  // Picture prints the button window itself, so coordinates are relative to the button, not to the
  // view.
  const Picture picture(button);
  // A width other than 100 would mean the button was scaled, and every sample point below would be
  // off.
  ASSERT_EQ(picture.width(), 100);
  // (6, 17) is near the left edge at mid-height, left of where a centred label of this length
  // starts.
  EXPECT_EQ(hex(picture.at(6, 17)), hex(c.fill));
  // Row 0 is the top edge; for the text style, which has no border, the case expects the fill
  // colour there, white.
  EXPECT_EQ(hex(picture.at(50, 0)), hex(c.border));
  // Searches the label's middle band, x 25 to 75 and y 8 to 28, for the pixel furthest from the
  // fill, which is taken as the ink. The tolerance of 48 allows for glyph pixels that do not reach
  // the exact ink colour.
  const Color ink = picture.mostDifferent({25, 8, 75, 28}, c.fill);
  EXPECT_TRUE(closeTo(ink, c.ink, 48)) << hex(ink) << " for " << hex(c.ink);
}

// Disabled buttons ignore their background: the disabled raised case sets deep orange yet expects
// the grey fill and border.
INSTANTIATE_TEST_SUITE_P(
    Styles, ButtonLooks,
    ::testing::Values(ButtonCase{"RaisedIsThePrimaryBlue", ButtonStyle::raised, std::nullopt, true,
                                 colors::kPrimary, colors::kPrimary, kWhite},
                      ButtonCase{"RaisedDeepOrange", ButtonStyle::raised, colors::kDeepOrange, true,
                                 colors::kDeepOrange, colors::kDeepOrange, kWhite},
                      ButtonCase{"RaisedPurple", ButtonStyle::raised, colors::kPurple, true,
                                 colors::kPurple, colors::kPurple, kWhite},
                      ButtonCase{"DisabledRaisedIsGrey", ButtonStyle::raised, colors::kDeepOrange,
                                 false, kDisabledFill, kDisabledFill, kDisabledText},
                      ButtonCase{"OutlinedIsTransparentInAPrimaryBorder", ButtonStyle::outlined,
                                 std::nullopt, true, kWhite, colors::kPrimary, colors::kPrimary},
                      ButtonCase{"DisabledOutlinedIsGrey", ButtonStyle::outlined, std::nullopt,
                                 false, kWhite, kDisabledFill, kDisabledText},
                      ButtonCase{"TextHasNoBorder", ButtonStyle::text, std::nullopt, true, kWhite,
                                 kWhite, colors::kPrimary}),
    [](const ::testing::TestParamInfo<ButtonCase>& each) { return each.param.name; });

// At 144 DPI every length scales by 144 / 96 = 1.5: the 100-wide button becomes 150, the fill
// point (6, 17) becomes (9, 25), the top-edge point (50, 0) becomes (75, 0), and the label band
// 25..75 by 8..28 becomes 38..112 by 12..42.
TEST(ButtonLook, ScaledWithTheDpiAButtonKeepsItsColours) {
  RendererHarness harness;
  NodeProps props = withText("Stop");
  props.background = colors::kDeepOrange;
  harness.renderer().applyFrame(
      screenWith({node(2, kScreen, NodeKind::button, {10, 10, 100, 36}, props)}, 144));
  const Picture picture(harness.renderer().windowOf(2));
  ASSERT_EQ(picture.width(), 150);
  EXPECT_EQ(hex(picture.at(9, 25)), hex(colors::kDeepOrange));
  EXPECT_EQ(hex(picture.at(75, 0)), hex(colors::kDeepOrange));
  const Color ink = picture.mostDifferent({38, 12, 112, 42}, colors::kDeepOrange);
  EXPECT_TRUE(closeTo(ink, kWhite, 48)) << hex(ink);
}

// A 36 by 36 button with an icon and no text. The points imply diagonal strokes: they meet at the
// centre (18, 18) and pass through (12, 12), while (18, 9), straight above the centre, falls
// between two arms.
TEST(ButtonLook, ClearIconIsACrossInASquareOutlinedButton) {
  RendererHarness harness;
  NodeProps props;
  props.buttonStyle = ButtonStyle::outlined;
  props.icon = Icon::clear;
  harness.renderer().applyFrame(
      screenWith({node(2, kScreen, NodeKind::button, {0, 0, 36, 36}, props)}));
  const Picture picture(harness.renderer().windowOf(2));
  EXPECT_EQ(hex(picture.at(18, 18)), hex(colors::kPrimary)) << "where the strokes cross";
  EXPECT_EQ(hex(picture.at(12, 12)), hex(colors::kPrimary)) << "on a stroke";
  EXPECT_EQ(hex(picture.at(18, 9)), hex(kWhite)) << "between the arms";
  EXPECT_EQ(hex(picture.at(18, 0)), hex(colors::kPrimary)) << "the border";
}

// Node 3 names no colour and must come out white on the bar; node 4 names black and keeps it, so
// the white default applies only where the style has no colour.
TEST(TextLook, AppBarTitleIsWhiteUnlessItsStyleSaysOtherwise) {
  RendererHarness harness;
  NodeProps bar;
  bar.background = colors::kPrimary;
  NodeProps coloured = withText("Server : OFF");
  coloured.style.color = Color{0xFF000000};
  harness.renderer().applyFrame(
      screenWith({node(2, kScreen, NodeKind::appBar, {0, 0, 400, 56}, bar),
                  node(3, 2, NodeKind::text, {16, 16, 150, 24}, withText("Server : OFF")),
                  node(4, 2, NodeKind::text, {200, 16, 150, 24}, coloured)}));
  // The whole 150 by 24 area of each text control; the pixel least like the bar's kPrimary is the
  // ink, because the text sits on the bar's colour.
  const RECT all{0, 0, 150, 24};
  EXPECT_EQ(hex(Picture(harness.renderer().windowOf(3)).mostDifferent(all, colors::kPrimary)),
            hex(kWhite));
  EXPECT_EQ(hex(Picture(harness.renderer().windowOf(4)).mostDifferent(all, colors::kPrimary)),
            hex(Color{0xFF000000}));
}

TEST(TextLook, MessageIsWhiteOnADarkBar) {
  constexpr Color kBar{0xFF323232};
  RendererHarness harness;
  // A screen with no nodes. The bar and its text are added as created nodes whose root has parent
  // 0, and layers puts the bar's layer above the screen.
  FrameUpdate frame = screenWith({});
  frame.created.push_back(
      node(30, 0, NodeKind::messageBar, {0, 392, 600, 48}, withText("Sign-in failed")));
  frame.created.push_back(
      node(31, 30, NodeKind::text, {16, 14, 568, 20}, withText("Sign-in failed")));
  frame.layers = {kScreen, 30};
  harness.renderer().applyFrame(frame);
  // (4, 4) lies inside the bar's corner, clear of its text child, which starts at (16, 14).
  EXPECT_EQ(hex(Picture(harness.renderer().windowOf(30)).at(4, 4)), hex(kBar));
  const Picture text(harness.renderer().windowOf(31));
  // Near the right end of the wide text control, beyond the short message, so only the background
  // can show there.
  EXPECT_EQ(hex(text.at(text.width() - 2, 2)), hex(kBar)) << "the text lies on the bar's colour";
  EXPECT_EQ(hex(text.mostDifferent({0, 0, 150, 20}, kBar)), hex(kWhite));
}

TEST(ButtonLook, LabelTakesTheSizeAndWeightOfItsStyle) {
  RendererHarness harness;
  NodeProps bold = withText("0 selected");
  bold.style = {.size = 12, .weight = 700};
  harness.renderer().applyFrame(
      screenWith({node(2, kScreen, NodeKind::button, {0, 0, 100, 36}, bold)}));
  // WM_GETFONT returns the control's HFONT, and GetObjectW copies its LOGFONTW. A negative
  // lfHeight is the character height, so -12 matches size 12 at the default DPI; 700 is the bold
  // weight.
  LOGFONTW font{};
  GetObjectW(
      reinterpret_cast<HFONT>(SendMessageW(harness.renderer().windowOf(2), WM_GETFONT, 0, 0)),
      sizeof(font), &font);
  EXPECT_EQ(font.lfHeight, -12);
  EXPECT_EQ(font.lfWeight, 700);
}

// The square of a check box at `left`, `top`: a point on its border and one
// inside it, away from the tick.
struct SquarePoints {
  POINT border;
  POINT inside;
};

// For the box at (0, 0) these are (0, 7) on the left edge and (4, 3) just inside the top-left
// corner.
SquarePoints pointsOfSquare(int left, int top) {
  return {{left, top + 7}, {left + 4, top + 3}};
}

TEST(CheckLook, BoxIsASquareFilledWhenTicked) {
  RendererHarness harness;
  NodeProps ticked;
  ticked.checked = true;
  ticked.background = colors::kPrimary;
  // A copy of the ticked props, so the two boxes differ only in checked. The unticked box also has
  // kPrimary as background, yet it must show a grey border and a white inside.
  NodeProps unticked = ticked;
  unticked.checked = false;
  harness.renderer().applyFrame(
      screenWith({node(2, kScreen, NodeKind::checkBox, {0, 0, 18, 18}, ticked),
                  node(3, kScreen, NodeKind::checkBox, {0, 30, 18, 18}, unticked)}));
  const SquarePoints at = pointsOfSquare(0, 0);
  const Picture on(harness.renderer().windowOf(2));
  EXPECT_EQ(hex(on.at(at.border.x, at.border.y)), hex(colors::kPrimary));
  EXPECT_EQ(hex(on.at(at.inside.x, at.inside.y)), hex(colors::kPrimary));
  // (17, 9) is the last column at mid-height: the square reaches the right edge of the 18-pixel
  // box instead of leaving a margin.
  EXPECT_EQ(hex(on.at(17, 9)), hex(colors::kPrimary)) << "the square fills the box of 18";
  // Inside the filled square, the pixel least like the fill is the tick's colour.
  EXPECT_EQ(hex(on.mostDifferent({2, 2, 16, 16}, colors::kPrimary)), hex(kWhite)) << "the tick";
  const Picture off(harness.renderer().windowOf(3));
  EXPECT_EQ(hex(off.at(at.border.x, at.border.y)), hex(kUncheckedBorder));
  EXPECT_EQ(hex(off.at(at.inside.x, at.inside.y)), hex(kWhite));
}

// A list of four rows, every other one ticked when the rows carry boxes.
FrameUpdate listFrame(bool withBoxes) {
  constexpr NodeId kList = 40;
  NodeProps list;
  list.rowCount = 4;
  list.rowHeight = 22;
  // All four rows are built, so every row has its nodes in the frame.
  list.rowsBuilt = 4;
  std::vector<RenderNode> nodes{node(kList, kScreen, NodeKind::list, {0, 0, 320, 200}, list)};
  for (int i = 0; i < 4; ++i) {
    NodeProps row;
    row.rowIndex = i;
    const auto id = static_cast<NodeId>(100 + 10 * i);
    const double y = 22.0 * i;
    nodes.push_back(node(id, kList, NodeKind::listRow, {0, y, 320, 22}, row));
    if (withBoxes) {
      NodeProps box;
      box.checked = i % 2 == 0;
      nodes.push_back(node(id + 1, id, NodeKind::checkBox, {0, y + 4, 14, 14}, box));
    }
    nodes.push_back(node(id + 2, id, NodeKind::text, {20, y + 5, 260, 12},
                         withText("TN " + std::to_string(i))));
  }
  return screenWith(std::move(nodes));
}

// LVM_GETITEMRECT reads from left which rectangle is wanted, so left must hold LVIR_LABEL before
// the call. The result is in the list view's client pixels.
RECT labelOf(HWND list, int row) {
  RECT label{};
  label.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label));
  return label;
}

// Both lists come from listFrame, one with boxes and one without, each in a harness of its own.
TEST(CheckLook, ListRowsShowTheirSquaresBeforeTheTextWhichStartsWhereItDoesWithout) {
  RendererHarness plain;
  plain.renderer().applyFrame(listFrame(false));
  RendererHarness selecting;
  selecting.renderer().applyFrame(listFrame(true));
  HWND list = selecting.renderer().windowOf(40);
  EXPECT_EQ(labelOf(list, 0).left, labelOf(plain.renderer().windowOf(40), 0).left);

  // The list view leaves the room of the squares unpainted when printed, as
  // the window behind it shows through.
  RECT first{LVIR_BOUNDS, 0, 0, 0};
  ListView_GetItemRect(list, 1, &first, LVIR_BOUNDS);
  EXPECT_EQ(first.bottom - first.top, 22) << "the squares leave the rows as high as they were";
  const Picture picture(list, kWhite);
  for (int row = 0; row < 2; ++row) {
    const RECT label = labelOf(list, row);
    // From the list's left edge to the label's left, within the row's own height: the place where
    // a row's square is drawn.
    const RECT before{0, label.top, label.left, label.bottom};
    const Color ink = picture.mostDifferent(before, kWhite);
    // Row 0 is ticked in listFrame and shows kPrimary; row 1 is not and shows the unticked border
    // grey.
    EXPECT_EQ(hex(ink), hex(row == 0 ? colors::kPrimary : kUncheckedBorder)) << "row " << row;
  }
  const RECT plainLabel = labelOf(plain.renderer().windowOf(40), 0);
  // The plain list is printed over the same white; before its label, no pixel may differ from
  // white.
  const Picture plainPicture(plain.renderer().windowOf(40), kWhite);
  EXPECT_EQ(hex(plainPicture.mostDifferent({0, plainLabel.top, plainLabel.left, plainLabel.bottom},
                                           kWhite)),
            hex(kWhite))
      << "no square outside selection";
}

// The screen keeps an app bar, an edit and a button under a dialog opened as a second layer. The
// barrier window is printed to check which parts of the screen show through it, dimmed.
TEST(DialogLook, BarrierShowsTheScreenDimmedAndTheFieldsStayRealEdits) {
  RendererHarness harness;
  NodeProps bar;
  bar.background = colors::kPrimary;
  NodeProps field;
  field.hint = "Email";
  FrameUpdate frame =
      screenWith({node(2, kScreen, NodeKind::appBar, {0, 0, 600, 56}, bar),
                  node(3, kScreen, NodeKind::textField, {20, 100, 200, 30}, field),
                  node(4, kScreen, NodeKind::button, {20, 300, 80, 36}, withText("Under"))});
  frame.created.push_back(node(10, 0, NodeKind::dialog, {150, 150, 300, 120}));
  frame.created.push_back(node(11, 10, NodeKind::button, {200, 70, 80, 36}, withText("OK")));
  frame.layers = {kScreen, 10};
  harness.renderer().applyFrame(frame);
  // With a null title, FindWindowExW returns the view's first Edit child, which must still be node
  // 3 after the dialog opens.
  EXPECT_EQ(FindWindowExW(harness.view(), nullptr, L"Edit", nullptr),
            harness.renderer().windowOf(3));
  EXPECT_EQ(FindWindowExW(harness.renderer().windowOf(10), nullptr, L"Button", L"OK"),
            harness.renderer().windowOf(11));

  const Picture barrier(harness.renderer().barrierWindow());
  // Black at 54 % over the app bar's blue and the window's white.
  EXPECT_TRUE(closeTo(barrier.at(300, 20), Color{0xFF0F4570}, 2)) << hex(barrier.at(300, 20));
  // (300, 80) is below the 56-high app bar, on the view's white.
  EXPECT_TRUE(closeTo(barrier.at(300, 80), Color{0xFF757575}, 2)) << hex(barrier.at(300, 80));
  // (26, 317) falls inside the Under button, which covers 20..100 by 300..336. It is a raised
  // button in kPrimary, so it dims to the same colour as the bar.
  EXPECT_TRUE(closeTo(barrier.at(26, 317), Color{0xFF0F4570}, 2))
      << "the screen's controls show through too: " << hex(barrier.at(26, 317));
  const Picture dialog(harness.renderer().windowOf(10));
  EXPECT_EQ(hex(dialog.at(20, 20)), hex(kWhite)) << "the dialog itself is not dimmed";
}

}  // namespace
}  // namespace tessivar::ui
