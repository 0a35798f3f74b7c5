// The whole road under Wine: engine.dll loads the test application library,
// whose toolkit screens show as real controls in the engine's view. The
// controls are pressed with window messages and read back with the Win32 API.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/win32/tests/own_window_click.h"
#include "platform/ui/win32/tests/test_host.h"

namespace tessivar::ui::hosttest {
namespace {

constexpr wchar_t kTestApp[] = L"ui_test_app.dll";

class EngineUiTest : public ::testing::Test {
 protected:
  // Every test starts with the first frame reported exactly once and the Press button present in
  // the view.
  void SetUp() override {
    ASSERT_FALSE(host.failed());
    ASSERT_TRUE(pumpUntil([&] { return host.firstFrames() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return button(L"Press") != nullptr; }));
  }
  HWND button(const std::wstring& label, HWND in = nullptr) {
    return findWindow(in == nullptr ? host.view() : in, "Button", label);
  }
  HWND text(const std::wstring& shown) { return findWindow(host.view(), "Static", shown); }

  TestHost host{kTestApp};
};

TEST_F(EngineUiTest, FirstFrameCallbackRunsExactlyOnceAndShowsTheWindow) {
  EXPECT_TRUE(IsWindowVisible(host.window()));
  SendMessageW(button(L"Press"), BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return text(L"Pressed 1") != nullptr; }));
  EXPECT_EQ(host.firstFrames(), 1);
}

TEST_F(EngineUiTest, ButtonChangesAText) {
  EXPECT_NE(text(L"Not pressed"), nullptr);
  HWND shown = text(L"Not pressed");
  SendMessageW(button(L"Press"), BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return textOf(shown) == L"Pressed 1"; }))
      << "the same STATIC shows the new text";
  // The second press arrives as the notification a button sends its parent, posted to the view,
  // instead of BM_CLICK on the button.
  PostMessageW(host.view(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
               reinterpret_cast<LPARAM>(button(L"Press")));
  ASSERT_TRUE(pumpUntil([&] { return textOf(shown) == L"Pressed 2"; }));
}

TEST_F(EngineUiTest, DialogDisablesTheWindowAndGivesItsResult) {
  SendMessageW(button(L"Open dialog"), BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return findDialog(host.window()) != nullptr; }));
  HWND dialog = findDialog(host.window());
  EXPECT_FALSE(IsWindowEnabled(host.window()));
  EXPECT_NE(findWindow(dialog, "Static", L"Clear session?"), nullptr);

  SendMessageW(dialog, WM_CLOSE, 0, 0);  // its barrier does not close it
  settle();
  ASSERT_TRUE(IsWindow(dialog));

  ASSERT_TRUE(pumpUntil([&] { return button(L"OK", dialog) != nullptr; }));
  SendMessageW(button(L"OK", dialog), BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return !IsWindow(dialog); }));
  EXPECT_TRUE(IsWindowEnabled(host.window()));
  ASSERT_TRUE(pumpUntil([&] { return text(L"Dialog: ok") != nullptr; }));
}

// Escape in a dialog and a click beside it, on the barrier: a dialog that
// the barrier dismisses closes with no result, the other one stays.
TEST_F(EngineUiTest, EscapeAndAClickBesideCloseOnlyTheDismissibleDialog) {
  // Waits for the dialog and its OK button; the wait's result is ignored, so a dialog that never
  // came shows up as null at the ASSERT_NE after the call.
  auto open = [&](const wchar_t* opener) {
    SendMessageW(button(opener), BM_CLICK, 0, 0);
    pumpUntil([&] {
      HWND dialog = findDialog(host.window());
      return dialog != nullptr && button(L"OK", dialog) != nullptr;
    });
    return findDialog(host.window());
  };
  auto clickBeside = [&] {
    // The test takes this view point as lying on the barrier beside the dialog; it is turned into
    // screen coordinates because clickOwnWindowAt takes screen points.
    POINT beside{4, 100};
    ClientToScreen(host.view(), &beside);
    testing::clickOwnWindowAt(beside);
  };

  HWND dialog = open(L"Open dialog");
  ASSERT_NE(dialog, nullptr);
  // Escape and the barrier click both leave this dialog open, and it still gives its OK result
  // afterwards.
  SendMessageW(button(L"Cancel", dialog), WM_KEYDOWN, VK_ESCAPE, 0);
  clickBeside();
  settle();
  ASSERT_TRUE(IsWindow(dialog));
  SendMessageW(button(L"OK", dialog), BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return text(L"Dialog: ok") != nullptr; }));

  dialog = open(L"Dismissible");
  ASSERT_NE(dialog, nullptr);
  SendMessageW(button(L"Cancel", dialog), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(pumpUntil([&] { return text(L"Dialog: none") != nullptr; }));
  EXPECT_FALSE(IsWindow(dialog));

  // Putting Dialog: ok back on screen first makes the wait below see a fresh Dialog: none rather
  // than the one from Escape above.
  SendMessageW(button(L"OK", open(L"Dismissible")), BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return text(L"Dialog: ok") != nullptr; }));
  dialog = open(L"Dismissible");
  clickBeside();
  ASSERT_TRUE(pumpUntil([&] { return text(L"Dialog: none") != nullptr; }));
  // Closing by the barrier must re-enable the host window just as OK does.
  EXPECT_TRUE(IsWindowEnabled(host.window()));
}

TEST_F(EngineUiTest, DigitsOnlyFieldKeepsAtMostFourDigits) {
  HWND field = findWindow(host.view(), "Edit");
  ASSERT_NE(field, nullptr);
  // The x is refused and digits after the fourth are dropped, leaving 1234.
  for (wchar_t c : std::wstring(L"1x23456")) {
    SendMessageW(field, WM_CHAR, c, 0);
  }
  settle();
  EXPECT_EQ(textOf(field), L"1234");
  EXPECT_NE(findWindow(host.view(), "Static", L"Session number"), nullptr);
}

// iSubItem stays 0, so this reads the main column; text longer than 127 characters is cut.
std::wstring itemText(HWND list, int item) {
  wchar_t text[128] = {};
  LVITEMW request{};
  request.pszText = text;
  request.cchTextMax = 128;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
               reinterpret_cast<LPARAM>(&request));
  return text;
}

TEST_F(EngineUiTest, HundredThousandRowListBuildsTheRowsScrolledTo) {
  HWND list = findWindow(host.view(), WC_LISTVIEWA);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ListView_GetItemCount(list), 100000);
  EXPECT_EQ(itemText(list, 0), L"Row 0");
  // Scrolls until the top row lies past row 50000, far from the rows the list showed at start.
  ListView_Scroll(list, 0, 22 * 60000);
  const int top = ListView_GetTopIndex(list);
  ASSERT_GT(top, 50000);
  ASSERT_TRUE(pumpUntil([&] { return itemText(list, top) == L"Row " + std::to_wstring(top); }))
      << "scrolled rows are built by the toolkit";
}

TEST(EngineUiCreation, LibraryWithoutTheToolkitEntryFailsCleanly) {
  TestHost missing(L"no_such_app.dll");
  EXPECT_TRUE(missing.failed());
  // A library that fails to start reports no first frame and leaves the window hidden.
  EXPECT_EQ(missing.firstFrames(), 0);
  EXPECT_FALSE(IsWindowVisible(missing.window()));
}

}  // namespace
}  // namespace tessivar::ui::hosttest
