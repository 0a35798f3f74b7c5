// Rects of the box layout, in logical pixels relative to the layer.
#include <gtest/gtest.h>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

TEST(LayoutTest, ScaffoldColumnAndBorderedBox) {
  // Worked numbers: the app bar takes 56, the gap 10, the Start/Stop row 36 and the 30-high box,
  // so the bordered frame starts at 132. The 320-wide boxes sit at x (400 - 320) / 2 = 40.
  testing::Tester tester({400, 600});
  tester.show(Scaffold{
      .appBar = AppBar{.title = Text{.text = "Server : OFF", .style = {.size = 18}}},
      .body = Column{
          .children = {
              Gap{10},
              Row{.children = {Button{.label = "Start", .onPressed = [] {}},
                               Button{.label = "Stop", .background = colors::kDeepOrange}},
                  .mainAxisAlignment = MainAxisAlignment::center},
              Box{.width = 320,
                  .height = 30,
                  .child =
                      Row{.children = {Text{.text = "left"}, Spacer{}, Text{.text = "right"}}}},
              Box{.width = 320, .height = 250, .border = true},
              Align{.alignment = {1, 0}, .child = Button{.label = "Save", .size = Size{80, 30}}},
          }}});

  const RenderNode bar = tester.node(tester.nth(NodeKind::appBar));
  EXPECT_EQ(bar.rect, (Rect{0, 0, 400, 56}));
  const RenderNode start = tester.node(tester.find(NodeKind::button, "Start"));
  const RenderNode stop = tester.node(tester.find(NodeKind::button, "Stop"));
  EXPECT_EQ(start.rect.y, 56 + 10);
  EXPECT_EQ(stop.rect.x, start.rect.x + start.rect.width);
  EXPECT_EQ(start.rect.x + (start.rect.width + stop.rect.width) / 2, 200);  // centred pair
  // Stop has no onPressed, and the test expects it shown as disabled.
  EXPECT_FALSE(stop.props.enabled);
  EXPECT_EQ(stop.props.background, colors::kDeepOrange);

  const RenderNode left = tester.node(tester.find(NodeKind::text, "left"));
  const RenderNode right = tester.node(tester.find(NodeKind::text, "right"));
  EXPECT_EQ(left.rect.x, 40);
  // The Spacer pushes "right" so that it ends at 40 + 320 = 360.
  EXPECT_EQ(right.rect.x + right.rect.width, 360);

  const RenderNode frame = tester.node(tester.nth(NodeKind::frame));
  EXPECT_EQ(frame.rect, (Rect{40, 56 + 10 + 36 + 30, 320, 250}));
  const RenderNode save = tester.node(tester.find(NodeKind::button, "Save"));
  // Alignment {1, 0} puts the 80-wide button at 400 - 80 = 320, just below the frame.
  EXPECT_EQ(save.rect, (Rect{320, frame.rect.y + 250, 80, 30}));
}

TEST(LayoutTest, TextIsCutToItsBox) {
  testing::Tester tester;
  tester.show(Box{.width = 260,
                  .height = 12,
                  .child = Text{.text = std::string(100, 'x') + "\t\r\n",
                                .style = {.size = 12, .family = "RobotoMono", .height = 1.0}}});
  // A hundred characters plus tab, return and newline still give a rect equal to the 260 by 12 box
  // at the origin.
  EXPECT_EQ(tester.node(tester.nth(NodeKind::text)).rect, (Rect{0, 0, 260, 12}));
}

TEST(LayoutTest, ResizeRebuildsWithTheNewContentWidth) {
  struct Sized final : StatelessWidget {
    Widget build(BuildContext& context) const override {
      // With the default 400-wide window this gives 200; after the resize to 600 it gives 300.
      return Box{.width = context.view().contentWidth() / 2, .child = TextField{.hint = "Email"}};
    }
  };
  testing::Tester tester;
  tester.show(Sized{});
  EXPECT_EQ(tester.node(tester.find(NodeKind::textField, "Email")).rect.width, 200);
  tester.view().resizeWindow({600, 350});
  tester.pump();
  EXPECT_EQ(tester.node(tester.find(NodeKind::textField, "Email")).rect.width, 300);
  // The last frame carries the new window size.
  EXPECT_EQ(tester.renderer().lastFrame().window, (Size{600, 350}));
}

}  // namespace
}  // namespace tessivar::ui
