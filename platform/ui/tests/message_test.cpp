// The transient message at the bottom: timed on the loop's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/testing/tester.h"
#include "platform/ui/tests/long_error.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

using std::chrono::milliseconds;

// Shows a plain screen before each test, so every message appears over a mounted screen.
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
  // A bar bottom of 350 and a width of 400 put the bar flush with the bottom edge, across the full
  // width.
  EXPECT_EQ(bar.rect.y + bar.rect.height, 350);  // at the bottom of the window
  EXPECT_EQ(bar.rect.width, 400);
  // The bar is the last, topmost layer, so it draws over the screen.
  EXPECT_EQ(tester.renderer().layers().back(), bar.id);

  // The default time is four seconds of loop time: still shown at 3999 ms and gone at exactly 4000
  // ms, reached only by advancing the tester's clock.
  tester.advance(milliseconds(3999));
  EXPECT_TRUE(tester.message().has_value());
  tester.advance(milliseconds(1));
  EXPECT_FALSE(tester.message().has_value());
  EXPECT_TRUE(tester.renderer().errors().empty());
}

// The bar's text node: its only child.
RenderNode textOf(const testing::Tester& tester, const RenderNode& bar) {
  for (const RenderNode& text : tester.all(NodeKind::text)) {
    if (text.parent == bar.id) {
      return text;
    }
  }
  // Records a failure without stopping the test and returns an empty node, so the caller's later
  // checks fail too instead of reading garbage.
  ADD_FAILURE() << "the bar holds no text";
  return {};
}

// The expected height of one line of default-style text, used to derive the text and bar heights
// below.
double lineHeight() {
  return TextStyle{}.size * 1.2;  // the headless renderer's estimate
}

// Each parameter is the same two-line message with different line endings.
class TwoLineMessage : public MessageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TwoLineMessage, ShowsBothLinesInsideTheMarginsOfABarAsHighAsThem) {
  tester.view().showMessage(GetParam());
  tester.pump();
  EXPECT_EQ(tester.message(), GetParam()) << "the message as given";
  const RenderNode bar = tester.node(tester.nth(NodeKind::messageBar));
  const RenderNode text = textOf(tester, bar);
  EXPECT_EQ(text.props.text, "Unable to access the server.\nCheck your internet connection.");
  // The text sits 16 in from each side (400 - 32 = 368 wide) and 14 from the bar's top, and is two
  // lines high.
  EXPECT_EQ(text.rect, (Rect{16, 14, 400 - 32, 2 * lineHeight()}));
  // The bar is the text plus 14 above and 14 below (28). Its top is 350 minus that height, so it
  // grows upward and keeps its bottom at 350.
  EXPECT_EQ(bar.rect, (Rect{0, 350 - (2 * lineHeight() + 28), 400, 2 * lineHeight() + 28}));
}

// The second value uses CRLF and ends with a line feed. The bar must still show exactly one LF
// between the lines and no empty last line, while message() keeps the text as given.
INSTANTIATE_TEST_SUITE_P(LineEnds, TwoLineMessage,
                         ::testing::Values("Unable to access the server.\nCheck your internet "
                                           "connection.",
                                           "Unable to access the server.\r\nCheck your internet "
                                           "connection.\n"));

TEST_F(MessageTest, ALineWiderThanTheBarWrapsAndTheBarGrowsUpward) {
  const std::string error = testing::kLongError;
  ASSERT_EQ(error.size(), 200u);
  tester.view().showMessage(error);
  tester.pump();
  const RenderNode bar = tester.node(tester.nth(NodeKind::messageBar));
  const RenderNode text = textOf(tester, bar);

  std::vector<std::string> lines;
  std::string joined;
  // Splits the shown text at each LF. When find returns npos, end becomes size(), and start
  // becomes size() + 1, which ends the loop. The lines are also rejoined with single blanks for
  // the comparison below.
  for (std::size_t start = 0; start <= text.props.text.size();) {
    const std::size_t end = std::min(text.props.text.find('\n', start), text.props.text.size());
    lines.push_back(text.props.text.substr(start, end - start));
    joined += (joined.empty() ? "" : " ") + lines.back();
    start = end + 1;
  }
  // 200 characters cannot fit in a 368-wide bar in three lines or fewer.
  EXPECT_GT(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_LE(tester.renderer().measureText(line, TextStyle{}).width, text.rect.width) << line;
  }
  // Each break takes the place of exactly one blank, so rejoining the lines with blanks must give
  // back the original error.
  EXPECT_EQ(joined, error) << "the breaks take the place of blanks";
  EXPECT_EQ(text.rect.height, static_cast<double>(lines.size()) * lineHeight());
  // The bar keeps its 14 + 14 margins around however many lines the wrap made.
  EXPECT_EQ(bar.rect.height, text.rect.height + 28);
  EXPECT_EQ(bar.rect.y + bar.rect.height, 350);
  EXPECT_TRUE(tester.renderer().errors().empty());
}

// The second message restarts the timer. 800 ms after it (1600 ms after the first), "second" is
// still shown; it goes at 1000 ms after its own start.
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

// Replacing the screen does not clear the message.
TEST_F(MessageTest, StaysWhileTheScreenIsReplaced) {
  tester.view().showMessage("kept");
  tester.show(Text{.text = "next screen"});
  EXPECT_EQ(tester.message(), "kept");
}

}  // namespace
}  // namespace tessivar::ui
