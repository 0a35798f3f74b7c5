// The lazy list builds only the rows in its viewport.
#include <gtest/gtest.h>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

// A 320 by 220 box holding a list of `rows` rows, each 22 high. Each row the list asks for adds
// one to `*built`, so a test can count the rows actually built. The pointer must outlive the
// screen; the tests point it at a local of the test.
struct ListScreen final : StatelessWidget {
  ListScreen(std::int64_t rowCount, std::int64_t* builtRows) : rows(rowCount), built(builtRows) {}
  Widget build(BuildContext&) const override {
    return Box{.width = 320,
               .height = 220,
               .child = ListView{
                   .rowCount = rows, .rowHeight = 22, .buildRow = [built = built](std::int64_t i) {
                     ++*built;
                     return Widget(Text{.text = "row " + std::to_string(i)});
                   }}};
  }
  std::int64_t rows;
  std::int64_t* built;
};

TEST(ListViewTest, OnlyTheRowsInViewAreBuilt) {
  std::int64_t built = 0;
  testing::Tester tester;
  tester.show(ListScreen(100'000, &built));

  const RenderNode list = tester.node(tester.nth(NodeKind::list));
  EXPECT_EQ(list.props.rowCount, 100'000);
  EXPECT_EQ(list.props.firstRow, 0);
  // The box is 220 high and each row is 22, so exactly 10 whole rows fill it and none is partly
  // shown.
  EXPECT_EQ(list.props.rowsBuilt, 10);  // 220 / 22
  EXPECT_EQ(built, 10);
  EXPECT_EQ(tester.all(NodeKind::listRow).size(), 10u);
  EXPECT_EQ(tester.texts().front(), "row 0");
}

TEST(ListViewTest, ScrollingBuildsTheNewRangeAndDropsTheOld) {
  std::int64_t built = 0;
  testing::Tester tester;
  tester.show(ListScreen(100'000, &built));
  const NodeId list = tester.nth(NodeKind::list);

  // 22 * 50,000 + 11 = 1,100,011: row 50,000 runs from -11 to 11, rows 50,001 to 50,009 fill 11 to
  // 209, and row 50,010 runs from 209 to 231, past the bottom edge at 220, giving 11 rows.
  tester.scroll(list, 22 * 50'000 + 11);  // half a row into row 50,000
  const RenderNode node = tester.node(list);
  EXPECT_EQ(node.props.firstRow, 50'000);
  EXPECT_EQ(node.props.rowsBuilt, 11);  // a partly shown row at each end
  EXPECT_EQ(tester.texts().front(), "row 50000");
  // The first built row starts 11 above the list's top, the half row scrolled away.
  EXPECT_EQ(tester.node(tester.nth(NodeKind::listRow)).rect.y, -11);
  EXPECT_EQ(tester.all(NodeKind::listRow).size(), 11u);
  EXPECT_TRUE(tester.renderer().errors().empty());
}

// One clamp case: the list's row count, the offset asked of scroll, and the offset the list is
// expected to keep.
struct ScrollCase {
  const char* name;
  std::int64_t rows;
  double offset;
  double kept;
};

class ListScrollClampTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ListScrollClampTest, OffsetStaysWithinTheContent) {
  std::int64_t built = 0;
  testing::Tester tester;
  tester.show(ListScreen(GetParam().rows, &built));
  const NodeId list = tester.nth(NodeKind::list);
  tester.scroll(list, GetParam().offset);
  EXPECT_EQ(tester.node(list).props.scrollOffset, GetParam().kept);
}

// Content is rows * 22 high and the most offset kept is that minus the box's 220: 100 rows give
// 2200 - 220 = 1980, while 3 rows (66 high) and 0 rows leave nothing to scroll, so any offset
// clamps to 0.
INSTANTIATE_TEST_SUITE_P(Offsets, ListScrollClampTest,
                         ::testing::Values(ScrollCase{"Negative", 100, -5, 0},
                                           ScrollCase{"PastTheEnd", 100, 1e9, 2200 - 220},
                                           ScrollCase{"ShorterThanTheBox", 3, 40, 0},
                                           ScrollCase{"Empty", 0, 10, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ListViewTest, EmptyListShowsNoRows) {
  std::int64_t built = 0;
  testing::Tester tester;
  tester.show(ListScreen(0, &built));
  // With no rows, buildRow is never called.
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(tester.all(NodeKind::listRow).empty());
}

}  // namespace
}  // namespace tessivar::ui
