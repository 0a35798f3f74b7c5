// A number field as the session selection screen uses it, driven through
// the View as a renderer would drive it.
#include <gtest/gtest.h>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

class NumberScreen final : public StatefulWidget {
 public:
  std::shared_ptr<StateBase> createState() const override;
};

// Owns the controller, which starts at "12", and passes it to the field by pointer. Each accepted
// text is recorded through setState, so the count line under the field rebuilds.
class NumberScreenState final : public State<NumberScreen> {
 public:
  Widget build(BuildContext&) override {
    return Column{.children = {
                      Box{.width = 140,
                          .child = TextField{.controller = &controller,
                                             .hint = "Enter a value",
                                             .label = "Timing Session Nr",
                                             .centred = true,
                                             .digitsOnly = true,
                                             .maxLength = 4,
                                             .numericKeyboard = true,
                                             .onChanged =
                                                 [this](const std::string& text) {
                                                   setState([&] { changes.push_back(text); });
                                                 }}},
                      Text{.text = "changes: " + std::to_string(changes.size())},
                  }};
  }
  TextController controller{"12"};
  std::vector<std::string> changes;
};

std::shared_ptr<StateBase> NumberScreen::createState() const {
  return std::make_shared<NumberScreenState>();
}

class TextFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tester.show(NumberScreen{});
    // The field is found by its label.
    field = tester.find(NodeKind::textField, "Timing Session Nr");
  }
  // The text the field's render node currently shows.
  std::string shown() const { return tester.node(field).props.text; }
  testing::Tester tester;
  NodeId field = 0;
};

TEST_F(TextFieldTest, ShowsTheControllersTextAndItsSettings) {
  const RenderNode& node = tester.node(field);
  EXPECT_EQ(node.props.text, "12");
  EXPECT_EQ(node.props.hint, "Enter a value");
  EXPECT_TRUE(node.props.centred);
  EXPECT_TRUE(node.props.digitsOnly);
  EXPECT_TRUE(node.props.numericKeyboard);
  EXPECT_EQ(node.props.maxLength, 4);
  EXPECT_EQ(node.rect.width, 140);
}

// The letter is rejected: the field is set back to "12" and onChanged is never called.
TEST_F(TextFieldTest, TypedLetterIsNotTakenAndTheControlIsSetBack) {
  tester.typeText(field, "a");
  EXPECT_EQ(shown(), "12");
  EXPECT_TRUE(tester.exists(NodeKind::text, "changes: 0"));
}

TEST_F(TextFieldTest, FifthDigitIsNotTaken) {
  // typeText enters one character at a time: "123" and "1234" are accepted as two changes, and "5"
  // would pass the length limit of 4.
  tester.typeText(field, "345");
  EXPECT_EQ(shown(), "1234");
  EXPECT_TRUE(tester.exists(NodeKind::text, "changes: 2"));
}

TEST_F(TextFieldTest, PasteOfMixedTextKeepsDigitsOnly) {
  // enterText replaces the whole text at once: one change, keeping only the digits.
  tester.enterText(field, "x9y8");
  EXPECT_EQ(shown(), "98");
  EXPECT_TRUE(tester.exists(NodeKind::text, "changes: 1"));
}

TEST_F(TextFieldTest, EmptyingTheFieldIsAChange) {
  // Clearing the field to an empty string is accepted and counted as a change.
  tester.enterText(field, "");
  EXPECT_EQ(shown(), "");
  EXPECT_TRUE(tester.exists(NodeKind::text, "changes: 1"));
}

}  // namespace
}  // namespace tessivar::ui
