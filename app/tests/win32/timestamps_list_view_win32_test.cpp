// The list of times on the real renderer under Wine: the rows an operator
// clicks never take the list view's own highlight or focus, in the plain
// view or in selection mode, where the check squares follow the selection.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/custom_class.h"
#include "app/timestamps_list_view.h"
#include "platform/ui/win32/tests/renderer_harness.h"

namespace tessivar::app {
namespace {

using ui::rendertest::Picture;

// What a row's check square shows: no square, an empty one, a ticked one.
enum Square { none = 0, empty = 1, ticked = 2 };

// Each test gets a fresh harness showing one selectable TimeStampsListView over six records, with
// a send callback that does nothing; list is the native list view control the renderer made for
// it.
class ListOfTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int64_t i = 0; i < 6; ++i) {
      records.push_back(SessionRecord(
          TimeRecord{"r" + std::to_string(i), 0, 100 + i, 1, i, 360'000'000 + 10'000 * i}));
    }
    harness.toolkit().replaceScreen(ui::Widget::make<TimeStampsListView>(
        records, [](const std::vector<std::int64_t>&) {}, true));
    // Pumping lets the renderer create the native controls before they are looked up.
    harness.pump();
    list = FindWindowExW(harness.view(), nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(ListView_GetItemCount(list), 6);
  }

  void press(const wchar_t* label) {
    HWND button = FindWindowExW(harness.view(), nullptr, L"Button", label);
    ASSERT_NE(button, nullptr) << "no button " << label;
    SendMessageW(button, BM_CLICK, 0, 0);
    harness.pump();
  }

  void clickRows(const std::vector<int>& rows) {
    for (const int row : rows) {
      RECT item{};
      // LVM_GETITEMRECT reads which rectangle to return from item.left, and LVIR_BOUNDS asks for
      // the whole row.
      item.left = LVIR_BOUNDS;
      SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&item));
      // A point 60 pixels in from the row's left edge and halfway down the row.
      const LPARAM at = MAKELPARAM(item.left + 60, (item.top + item.bottom) / 2);
      // Down and up are sent straight to the control, and the pump after each row lets the tap be
      // handled before the next click.
      SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
      SendMessageW(list, WM_LBUTTONUP, 0, at);
      harness.pump();
    }
  }

  std::vector<int> squares() const {
    std::vector<int> shown;
    for (int row = 0; row < ListView_GetItemCount(list); ++row) {
      // The state image index sits in bits 12 to 15 of the item state, so shifting by 12 gives 0,
      // 1 or 2, matching Square.
      shown.push_back(
          static_cast<int>(ListView_GetItemState(list, row, LVIS_STATEIMAGEMASK) >> 12));
    }
    return shown;
  }

  // Checks three ways: the selected count, a search for a focused item and each row's own state
  // bits.
  void expectNoRowSelectedOrFocused(const char* where) const {
    EXPECT_EQ(ListView_GetSelectedCount(list), 0u) << where;
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), -1) << where;
    for (int row = 0; row < ListView_GetItemCount(list); ++row) {
      EXPECT_EQ(ListView_GetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED), 0u)
          << where << ", row " << row;
    }
  }

  ui::rendertest::ToolkitHarness harness;
  std::vector<SessionRecord> records;
  HWND list = nullptr;
};

// True only when both pictures have the same size and every pixel matches.
bool samePictures(const Picture& a, const Picture& b) {
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.at(x, y) != b.at(x, y)) {
        return false;
      }
    }
  }
  return a.width() == b.width() && a.height() == b.height();
}

TEST_F(ListOfTimes, AClickOutsideSelectionChangesNothingVisible) {
  const Picture before(list);
  // Row 3 is clicked twice, so a repeated click must also leave nothing highlighted.
  clickRows({1, 3, 3});
  expectNoRowSelectedOrFocused("plain view");
  EXPECT_EQ(squares(), std::vector<int>(6, none));
  EXPECT_TRUE(samePictures(Picture(list), before)) << "the clicked rows look as before";
}

TEST_F(ListOfTimes, InSelectionModeTheSquaresAloneShowWhatIsPicked) {
  press(L"Select Times to resend");
  ASSERT_EQ(squares(), std::vector<int>(6, empty));

  // Traced: row 1 on, row 4 on, row 1 off, row 2 on, leaving rows 2 and 4 ticked and a count of 2.
  clickRows({1, 4, 1, 2});
  EXPECT_EQ(squares(), (std::vector<int>{empty, empty, ticked, empty, ticked, empty}));
  EXPECT_NE(FindWindowExW(harness.view(), nullptr, L"Static", L"2 selected"), nullptr);
  expectNoRowSelectedOrFocused("selection mode");

  press(L"Select All");
  EXPECT_EQ(squares(), std::vector<int>(6, ticked));
  expectNoRowSelectedOrFocused("all selected");
}

}  // namespace
}  // namespace tessivar::app
