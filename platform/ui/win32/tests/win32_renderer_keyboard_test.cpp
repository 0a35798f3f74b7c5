// The keyboard between the renderer's real controls under Wine: Tab and
// Shift+Tab posted to the focused control and pumped as the host's plain
// message loop does, Space on buttons and boxes, and the focus rectangle
// they paint.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/win32/tests/own_window_keys.h"
#include "platform/ui/win32/tests/renderer_harness.h"
#include "platform/ui/win32/win32_renderer.h"

namespace tessivar::ui {
namespace {

using rendertest::kScreen;
using rendertest::Picture;
using rendertest::RendererHarness;
using rendertest::textOf;
using rendertest::withText;
using testing::pressKey;

// A node after the sibling `previous`, as the toolkit sends it.
RenderNode after(NodeId previous, NodeId id, NodeId parent, NodeKind kind, Rect rect,
                 NodeProps props = {}) {
  // previous gives the sibling this node follows, which sets its place in the tree and so its
  // place in tab order.
  RenderNode made = rendertest::node(id, parent, kind, rect, std::move(props));
  made.previous = previous;
  return made;
}

NodeProps enabledIf(bool enabled, std::string text = {}) {
  NodeProps props = withText(std::move(text));
  props.enabled = enabled;
  return props;
}

// The characters that reach the EDIT class's own procedure (where Windows
// beeps at a Tab in a one-line edit), from edits made while it lives.
class EditCharacters {
 public:
  // The hidden EDIT exists only to reach the EDIT class: replacing the class's procedure applies
  // to edits created afterwards, so the fields must be made while this object lives.
  EditCharacters()
      : probe_(CreateWindowExW(0, L"EDIT", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                               nullptr)) {
    // seen_ and original_ are static, shared by every instance, so only one instance should live
    // at a time; each new one starts with nothing seen.
    seen_.clear();
    original_ = reinterpret_cast<WNDPROC>(
        SetClassLongPtrW(probe_, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(&spy)));
  }
  // The class procedure is put back before the probe is destroyed, so later EDIT windows get the
  // usual one.
  ~EditCharacters() {
    SetClassLongPtrW(probe_, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    DestroyWindow(probe_);
  }
  EditCharacters(const EditCharacters&) = delete;
  EditCharacters& operator=(const EditCharacters&) = delete;

  const std::wstring& seen() const { return seen_; }

 private:
  static LRESULT CALLBACK spy(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CHAR) {
      seen_ += static_cast<wchar_t>(wparam);
    }
    // Every message, WM_CHAR included, still reaches the usual procedure, so edits behave as
    // normal while being watched.
    return CallWindowProcW(original_, window, message, wparam, lparam);
  }

  HWND probe_;
  static inline WNDPROC original_ = nullptr;
  static inline std::wstring seen_;
};

constexpr NodeId kDialog = 10;

class KeyboardTest : public ::testing::Test {
 protected:
  // The names of the controls, for readable failures.
  std::string nameOf(HWND window) {
    // Maps a window back to its name through the node ids; a null focus reads "nothing" and
    // anything unnamed "another window".
    for (const auto& [name, id] : names) {
      if (renderer.windowOf(id) == window) {
        return name;
      }
    }
    return window == nullptr ? "nothing" : "another window";
  }
  HWND control(const std::string& name) { return renderer.windowOf(names.at(name)); }

  // Tab (Shift+Tab when `backwards`) from `start` once per expected stop.
  void expectTabStops(const std::string& start, bool backwards,
                      const std::vector<std::string>& expected) {
    // Asserting the start focus first keeps a failure to focus apart from a wrong tab order.
    SetFocus(control(start));
    ASSERT_EQ(nameOf(GetFocus()), start);
    std::vector<std::string> reached;
    // One press per expected stop, recording where the focus is after each.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      pressKey(VK_TAB, backwards);
      reached.push_back(nameOf(GetFocus()));
    }
    EXPECT_EQ(reached, expected) << (backwards ? "Shift+Tab" : "Tab") << " from " << start;
  }

  RendererHarness harness;
  Win32Renderer& renderer = harness.renderer();
  std::vector<std::string>& events = harness.input.events;
  std::map<std::string, NodeId> names;
};

// Two fields with a text and a button after them; the second field comes in
// a later frame, made after the button but standing before it in the tree.
void showTwoFieldsAndAButton(Win32Renderer& renderer, bool secondEnabled, bool buttonEnabled) {
  // The first frame chains field 2, text 4 and button 5; the second creates field 3 after 2 and
  // moves text 4 after 3, so the tree order is 2, 3, 4, 5 while the windows were made in the order
  // 2, 4, 5, 3.
  FrameUpdate first = rendertest::screenWith(
      {after(0, 2, kScreen, NodeKind::textField, {10, 10, 200, 30}, withText("x")),
       after(2, 4, kScreen, NodeKind::text, {10, 100, 200, 20}, withText("Note")),
       after(4, 5, kScreen, NodeKind::button, {10, 140, 120, 36},
             enabledIf(buttonEnabled, "Sign In"))});
  renderer.applyFrame(first);
  FrameUpdate second = rendertest::updating(
      {after(3, 4, kScreen, NodeKind::text, {10, 100, 200, 20}, withText("Note"))});
  second.created = {
      after(2, 3, kScreen, NodeKind::textField, {10, 50, 200, 30}, enabledIf(secondEnabled, "yz"))};
  renderer.applyFrame(second);
}

// Each list names the focus reached after each press; text 4 is never a stop.
struct TabCase {
  const char* name;
  bool secondEnabled;
  bool buttonEnabled;
  std::vector<std::string> forward;   // from the first field
  std::vector<std::string> backward;  // from the first field
};

// Lets the test framework print a case by its name.
void PrintTo(const TabCase& c, std::ostream* out) {
  *out << c.name;
}

class TabOrder : public KeyboardTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabOrder, TabAndShiftTabGoRoundTheEnabledStopsInTreeOrderAndTypeNoTab) {
  const TabCase& c = GetParam();
  names = {{"first", 2}, {"second", 3}, {"button", 5}};
  // Made before the fields, so their EDIT windows get the spying class procedure.
  const EditCharacters typed;
  showTwoFieldsAndAButton(renderer, c.secondEnabled, c.buttonEnabled);

  // E.g. with all enabled, Tab from "first" goes to "second", then "button", then wraps round to
  // "first".
  expectTabStops("first", false, c.forward);
  expectTabStops("first", true, c.backward);

  EXPECT_EQ(textOf(control("first")), L"x");
  EXPECT_EQ(textOf(control("second")), L"yz");
  EXPECT_TRUE(events.empty()) << "Tab edits nothing: " << events.front();
  SetFocus(control("first"));
  // Without Shift the A key types "a", so a seen text of only "a" shows that no Tab reached either
  // edit as a character.
  pressKey('A');
  EXPECT_EQ(typed.seen(), L"a") << "of all the keys, only A typed a character";
}

// With only the first field enabled Tab and Shift+Tab find no other stop and leave the focus on
// it.
INSTANTIATE_TEST_SUITE_P(
    Stops, TabOrder,
    ::testing::Values(
        TabCase{
            "AllEnabled", true, true, {"second", "button", "first"}, {"button", "second", "first"}},
        TabCase{"SecondFieldDisabled",
                false,
                true,
                {"button", "first", "button"},
                {"button", "first", "button"}},
        TabCase{"ButtonDisabled",
                true,
                false,
                {"second", "first", "second"},
                {"second", "first", "second"}},
        TabCase{"OnlyTheFirstEnabled", false, false, {"first", "first"}, {"first"}}),
    [](const ::testing::TestParamInfo<TabCase>& each) { return each.param.name; });

// With the view itself focused, Tab goes to the first stop in tree order and Shift+Tab to the
// last.
TEST_F(KeyboardTest, FromTheViewItselfTabEntersTheFirstStopAndShiftTabTheLast) {
  names = {{"first", 2}, {"second", 3}, {"button", 5}};
  showTwoFieldsAndAButton(renderer, true, true);
  for (const bool backwards : {false, true}) {
    SetFocus(harness.view());
    ASSERT_EQ(GetFocus(), harness.view());
    pressKey(VK_TAB, backwards);
    EXPECT_EQ(nameOf(GetFocus()), backwards ? "button" : "first");
  }
}

TEST_F(KeyboardTest, TabIntoAFieldSelectsItsWholeText) {
  names = {{"first", 2}, {"second", 3}, {"button", 5}};
  showTwoFieldsAndAButton(renderer, true, true);
  SetFocus(control("first"));
  pressKey(VK_TAB);
  // Started at 1 and 0 so that values left unchanged fail the checks; "yz" has two characters, so
  // a whole selection is 0 to 2.
  DWORD start = 1;
  DWORD end = 0;
  SendMessageW(control("second"), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 2u);
}

// A press that replaces the control pressed (the clear button of a header
// that goes with it): the next Tab still goes somewhere.
TEST_F(KeyboardTest, WhenTheFocusedControlGoesTheViewKeepsTheFocusForTheNextTab) {
  // The focused button 3 is removed and button 4 made in its place in the same frame; the view
  // keeps the focus, and Tab from the view goes to the first stop.
  names = {{"field", 2}, {"button", 3}, {"new button", 4}};
  renderer.applyFrame(rendertest::screenWith(
      {after(0, 2, kScreen, NodeKind::textField, {10, 10, 200, 30}),
       after(2, 3, kScreen, NodeKind::button, {10, 60, 120, 36}, withText("Clear"))}));
  SetFocus(control("button"));
  FrameUpdate swap = rendertest::updating({});
  swap.removed = {3};
  swap.created = {after(2, 4, kScreen, NodeKind::button, {10, 60, 120, 36}, withText("Select"))};
  renderer.applyFrame(swap);
  EXPECT_EQ(GetFocus(), harness.view());

  pressKey(VK_TAB);
  EXPECT_EQ(nameOf(GetFocus()), "field");
}

TEST_F(KeyboardTest, TabInADialogGoesRoundItsControlsAndStaysInside) {
  names = {{"behind", 2}, {"box", 11}, {"no", 12}, {"yes", 13}};
  FrameUpdate frame = rendertest::screenWith(
      {after(0, 2, kScreen, NodeKind::textField, {10, 10, 200, 30}, withText("behind"))});
  // The dialog node has parent 0, and layers puts it above the screen; field 2 behind it must
  // never be reached from inside the dialog.
  frame.created.push_back(after(0, kDialog, 0, NodeKind::dialog, {150, 100, 300, 150}));
  frame.created.push_back(after(0, 11, kDialog, NodeKind::checkBox, {20, 20, 18, 18}));
  frame.created.push_back(
      after(11, 12, kDialog, NodeKind::button, {100, 100, 80, 30}, withText("No")));
  frame.created.push_back(
      after(12, 13, kDialog, NodeKind::button, {200, 100, 80, 30}, withText("Yes")));
  frame.layers = {kScreen, kDialog};
  renderer.applyFrame(frame);
  HWND dialog = renderer.windowOf(kDialog);

  // From the dialog's own window Tab enters its first control, Shift+Tab
  // its last.
  for (const bool backwards : {false, true}) {
    SetFocus(dialog);
    ASSERT_EQ(GetFocus(), dialog);
    pressKey(VK_TAB, backwards);
    EXPECT_EQ(nameOf(GetFocus()), backwards ? "yes" : "box");
  }
  // Inside the dialog Tab wraps from "yes" back to "box" and never leaves for "behind".
  expectTabStops("box", false, {"no", "yes", "box", "no"});
  expectTabStops("box", true, {"yes", "no", "box"});
  EXPECT_TRUE(events.empty());
}

struct KeyCase {
  const char* name;
  NodeKind kind;
  WORD key;
  // The events the press must report, in order; empty when the key does nothing.
  std::vector<std::string> reported;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

class PressKeys : public KeyboardTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PressKeys, KeyOnTheControlTabbedTo) {
  names = {{"field", 2}, {"control", 3}};
  renderer.applyFrame(rendertest::screenWith(
      {after(0, 2, kScreen, NodeKind::textField, {10, 10, 200, 30}),
       after(2, 3, kScreen, GetParam().kind, {10, 60, 120, 36}, withText("Press"))}));
  SetFocus(control("field"));
  pressKey(VK_TAB);
  ASSERT_EQ(nameOf(GetFocus()), "control");

  pressKey(GetParam().key);

  EXPECT_EQ(events, GetParam().reported);
}

// Enter on a check box reports nothing, while Space toggles it.
INSTANTIATE_TEST_SUITE_P(
    Controls, PressKeys,
    ::testing::Values(KeyCase{"SpacePressesAButton", NodeKind::button, VK_SPACE, {"tap 3"}},
                      KeyCase{"EnterPressesAButton", NodeKind::button, VK_RETURN, {"tap 3"}},
                      KeyCase{"SpaceTicksABox", NodeKind::checkBox, VK_SPACE, {"toggle 3"}},
                      KeyCase{"EnterLeavesABox", NodeKind::checkBox, VK_RETURN, {}}),
    [](const ::testing::TestParamInfo<KeyCase>& each) { return each.param.name; });

TEST_F(KeyboardTest, EnterHeldDownPressesOnce) {
  names = {{"button", 2}};
  renderer.applyFrame(rendertest::screenWith(
      {after(0, 2, kScreen, NodeKind::button, {10, 60, 120, 36}, withText("Send"))}));
  SetFocus(control("button"));
  // Bit 30 of lParam marks a key that was already down, as auto-repeat sends it, with a repeat
  // count of 1; the first message has it clear, so only that one should tap.
  const LPARAM repeated = LPARAM{1} | (LPARAM{1} << 30);
  PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, repeated);
  PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, repeated);
  testing::pumpKeyMessages();
  EXPECT_EQ(events, std::vector<std::string>{"tap 2"});
}

// A screen with a field and "Start", and dialogs opened over it and closed,
// as the toolkit's frames do. Under Wine without a window manager each
// window that goes from the screen costs 2 s, so these tests open few.
class DialogFocus : public KeyboardTest {
 protected:
  // A second dialog stacked over kDialog.
  static constexpr NodeId kUpper = 20;

  // The names include the dialog nodes, which are only created by open.
  void SetUp() override {
    names = {{"field", 2}, {"start", 3}, {"dialog", kDialog}, {"box", 11},
             {"no", 12},   {"yes", 13},  {"upper", kUpper},   {"ok", 21}};
    renderer.applyFrame(rendertest::screenWith(
        {after(0, 2, kScreen, NodeKind::textField, {10, 10, 200, 30}),
         after(2, 3, kScreen, NodeKind::button, {10, 60, 120, 36}, withText("Start"))}));
  }

  // The owner shown and active as tessivar.exe's window is, which gives
  // its view the focus whenever it is activated.
  void showOwner() {
    // Pumping after showing lets the activation messages arrive before the test goes on.
    ShowWindow(harness.owner(), SW_SHOW);
    testing::pumpKeyMessages();
  }

  // The dialog node is put first in created so it exists before its children; the layers given
  // become the frame's stacking order.
  void open(std::vector<RenderNode> content, NodeId dialog = kDialog,
            std::vector<NodeId> layers = {kScreen, kDialog}) {
    FrameUpdate frame = rendertest::updating({}, std::move(layers));
    frame.created = std::move(content);
    frame.created.insert(frame.created.begin(),
                         after(0, dialog, 0, NodeKind::dialog, {150, 100, 300, 150}));
    renderer.applyFrame(frame);
    testing::pumpKeyMessages();
  }

  // A box (enabled or not) and two buttons.
  std::vector<RenderNode> question(bool boxEnabled = true) {
    return {after(0, 11, kDialog, NodeKind::checkBox, {20, 20, 18, 18}, enabledIf(boxEnabled)),
            after(11, 12, kDialog, NodeKind::button, {100, 100, 80, 30}, withText("No")),
            after(12, 13, kDialog, NodeKind::button, {200, 100, 80, 30}, withText("Yes"))};
  }

  // Tests pass the dialog's children before the dialog itself, along with the layers left
  // afterwards.
  void close(std::vector<NodeId> removed, std::vector<NodeId> layers) {
    FrameUpdate frame = rendertest::updating({}, std::move(layers));
    frame.removed = std::move(removed);
    renderer.applyFrame(frame);
    testing::pumpKeyMessages();
  }
};

// An enabled box takes the focus; a disabled box passes it to "no", the next enabled control; a
// dialog with no control that takes focus (a spinner and a text) keeps the focus on its own
// window.
TEST_F(DialogFocus, TheFirstEnabledControlOrElseTheDialogTakesTheFocusAsItOpens) {
  struct Case {
    const char* name;
    std::vector<RenderNode> content;
    std::string focused;
  };
  const Case cases[] = {
      {"a question", question(), "box"},
      {"a question whose box is disabled", question(false), "no"},
      {"a progress dialog",
       {after(0, 11, kDialog, NodeKind::spinner, {20, 20, 40, 40}),
        after(11, 12, kDialog, NodeKind::text, {20, 70, 100, 20}, withText("Sign In"))},
       "dialog"}};
  for (const Case& c : cases) {
    SetFocus(control("start"));
    open(c.content);
    EXPECT_EQ(nameOf(GetFocus()), c.focused) << c.name;
    // Each case closes its dialog so the next one opens again from "start" on the screen.
    close({13, 12, 11, kDialog}, {kScreen});
  }
}

TEST_F(DialogFocus, KeysWorkAtOnceAndEachClosingGivesTheFocusBackToWhereItWas) {
  showOwner();
  SetFocus(control("start"));
  open(question());
  // Space toggles box 11, the control focused as the dialog opened, reporting "toggle 11".
  pressKey(VK_SPACE);
  pressKey(VK_TAB);
  EXPECT_EQ(nameOf(GetFocus()), "no");

  open({after(0, 21, kUpper, NodeKind::button, {60, 40, 80, 30}, withText("OK"))}, kUpper,
       {kScreen, kDialog, kUpper});
  EXPECT_EQ(nameOf(GetFocus()), "ok");
  pressKey(VK_RETURN);
  EXPECT_EQ(events, (std::vector<std::string>{"toggle 11", "tap 21"}));

  // Closing the upper dialog gives the focus back to "no", where it was in the dialog below.
  close({21, kUpper}, {kScreen, kDialog});
  EXPECT_EQ(nameOf(GetFocus()), "no") << "back in the dialog below";
  close({13, 12, 11, kDialog}, {kScreen});
  EXPECT_EQ(nameOf(GetFocus()), "start") << "back on the screen";
  pressKey(VK_TAB);
  EXPECT_EQ(nameOf(GetFocus()), "field");
}

TEST_F(DialogFocus, WhenTheControlThatHadItWentTheViewKeepsItForTheNextTab) {
  showOwner();
  SetFocus(control("start"));
  open(question());
  // Button 3, which had the focus before the dialog opened, goes in the same frame as the dialog,
  // so the view keeps the focus.
  close({13, 12, 11, kDialog, 3}, {kScreen});
  EXPECT_EQ(GetFocus(), harness.view());
  pressKey(VK_TAB);
  EXPECT_EQ(nameOf(GetFocus()), "field");
}

// Pixels of the two pictures that differ, all of them or those on the
// edges of `outline`.
int differences(const Picture& a, const Picture& b, const RECT* outline = nullptr) {
  // With an outline only its one-pixel border counts: for {3, 3, 117, 31} that is 2 × 114 + 2 × 28
  // - 4 = 280 pixels.
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const bool onEdge = outline == nullptr ||
                          ((x == outline->left || x == outline->right - 1) && y >= outline->top &&
                           y < outline->bottom) ||
                          ((y == outline->top || y == outline->bottom - 1) && x >= outline->left &&
                           x < outline->right);
      count += onEdge && a.at(x, y) != b.at(x, y) ? 1 : 0;
    }
  }
  return count;
}

struct CueCase {
  const char* name;
  NodeKind kind;
  Rect rect;
  RECT outline;  // where the dotted focus rectangle lies in the control
  // Fewest changed pixels on the outline that count as a drawn focus rectangle.
  int dotsAtLeast;
};

void PrintTo(const CueCase& c, std::ostream* out) {
  *out << c.name;
}

class FocusCue : public KeyboardTest, public ::testing::WithParamInterface<CueCase> {};

TEST_P(FocusCue, ControlTabbedToShowsAFocusRectangleThatGoesWithTheFocus) {
  const CueCase& c = GetParam();
  names = {{"field", 2}, {"control", 3}};
  renderer.applyFrame(
      rendertest::screenWith({after(0, 2, kScreen, NodeKind::textField, {10, 10, 200, 30}),
                              after(2, 3, kScreen, c.kind, c.rect, withText("Sign In"))}));
  HWND control = this->control("control");
  SetFocus(this->control("field"));
  // Taken while the field holds the focus, as the picture to compare against.
  const Picture unfocused(control);

  pressKey(VK_TAB);
  ASSERT_EQ(GetFocus(), control);
  const Picture focused(control);
  EXPECT_GE(differences(focused, unfocused, &c.outline), c.dotsAtLeast);
  // Equal totals mean every changed pixel lies on the outline.
  EXPECT_EQ(differences(focused, unfocused), differences(focused, unfocused, &c.outline))
      << "only the focus rectangle is new";

  // With only two stops Tab wraps back to the field, and the control must repaint exactly as
  // before it had the focus.
  pressKey(VK_TAB);
  EXPECT_EQ(differences(Picture(control), unfocused), 0);
}

// The check box's outline is its whole 18 × 18 rectangle, 2 × 18 + 2 × 18 - 4 = 68 border pixels,
// of which at least 30 must change.
INSTANTIATE_TEST_SUITE_P(
    Controls, FocusCue,
    ::testing::Values(
        // 3 pixels inside the raised body, which leaves the bottom 2 to its shadow.
        CueCase{"OwnerDrawnButton", NodeKind::button, {10, 60, 120, 36}, {3, 3, 117, 31}, 100},
        CueCase{"CheckBox", NodeKind::checkBox, {10, 60, 18, 18}, {0, 0, 18, 18}, 30}),
    [](const ::testing::TestParamInfo<CueCase>& each) { return each.param.name; });

}  // namespace
}  // namespace tessivar::ui
