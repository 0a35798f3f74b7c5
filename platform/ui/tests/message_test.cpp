// The transient message at the bottom: timed on the loop's clock.
#include <gtest/gtest.h>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

using std::chrono::milliseconds;

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { tester.show(Text{.text = "screen"}); }
  testing::Tester tester;
};

TEST_F(MessageTest, DisappearsAfterFourSecondsOfLoopTime) {
  tester.view().showMessage("Unable to access the server.\nCheck your internet connection.");
  tester.pump();
  ASSERT_EQ(tester.message(), "Unable to access the server.\nCheck your internet connection.");
  const RenderNode bar = tester.node(tester.nth(NodeKind::messageBar));
  EXPECT_EQ(bar.rect.y + bar.rect.height, 350);  // at the bottom of the window
  EXPECT_EQ(bar.rect.width, 400);
  EXPECT_EQ(tester.renderer().layers().back(), bar.id);

  tester.advance(milliseconds(3999));
  EXPECT_TRUE(tester.message().has_value());
  tester.advance(milliseconds(1));
  EXPECT_FALSE(tester.message().has_value());
  EXPECT_TRUE(tester.renderer().errors().empty());
}

TEST_F(MessageTest, ANewMessageReplacesTheShownOneAndItsTime) {
  tester.view().showMessage("first", milliseconds(1000));
  tester.pump();
  tester.advance(milliseconds(800));
  tester.view().showMessage("second", milliseconds(1000));
  tester.pump();
  EXPECT_EQ(tester.message(), "second");
  EXPECT_EQ(tester.all(NodeKind::messageBar).size(), 1u);
  tester.advance(milliseconds(800));
  EXPECT_EQ(tester.message(), "second");
  tester.advance(milliseconds(200));
  EXPECT_FALSE(tester.message().has_value());
}

TEST_F(MessageTest, StaysWhileTheScreenIsReplaced) {
  tester.view().showMessage("kept");
  tester.show(Text{.text = "next screen"});
  EXPECT_EQ(tester.message(), "kept");
}

}  // namespace
}  // namespace tessivar::ui
