// Modal dialogs: results, barriers, closing from code and modality.
#include <gtest/gtest.h>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

// Counts taps on its button through a pointer into the fixture; the lambda copies the pointer, not
// the widget.
struct Home final : StatelessWidget {
  explicit Home(int* tapCount) : taps(tapCount) {}
  Widget build(BuildContext&) const override {
    return Center{.child = Button{.label = "Behind", .onPressed = [t = taps] { ++*t; }}};
  }
  int* taps;
};

// The builder handed to showDialog: each button closes its dialog with the button's label as the
// result.
Widget questionDialog(DialogHandle handle) {
  return AlertDialog{
      .title = Text{.text = "Clear it ?"},
      .actions = {Button{.label = "Yes", .onPressed = [handle] { handle.close("Yes"); }},
                  Button{.label = "No", .onPressed = [handle] { handle.close("No"); }}}};
}

class DialogTest : public ::testing::Test {
 protected:
  // Every test starts with the Behind button shown on the screen layer.
  void SetUp() override { tester.show(Home(&behindTaps)); }
  DialogHandle open(bool barrierDismissible) {
    // Each result the dialog delivers is appended to results, so a second delivery would show up
    // as a second entry.
    auto handle =
        tester.view().showDialog(questionDialog, {.barrierDismissible = barrierDismissible},
                                 [this](DialogResult result) { results.push_back(result); });
    // Pumped so the dialog's frame is applied before the test reads it.
    tester.pump();
    return handle;
  }
  testing::Tester tester;
  int behindTaps = 0;
  std::vector<DialogResult> results;
};

// One way of ending a dialog: whether its barrier may dismiss it, what to do, the results expected
// and whether it is expected to stay open.
struct ResultCase {
  const char* name;
  bool barrierDismissible;
  std::function<void(testing::Tester&, DialogHandle&)> act;
  std::vector<DialogResult> results;
  bool stillOpen;
};

class DialogResultTest : public DialogTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(DialogResultTest, DeliversTheResultOnce) {
  const ResultCase& c = GetParam();
  DialogHandle handle = open(c.barrierDismissible);
  ASSERT_EQ(tester.dialogs().size(), 1u);
  c.act(tester, handle);
  EXPECT_EQ(results, c.results);
  // stillOpen is checked both in the shown tree and on the handle, so the two must agree.
  EXPECT_EQ(tester.dialogs().size(), c.stillOpen ? 1u : 0u);
  EXPECT_EQ(handle.isOpen(), c.stillOpen);
}

// Each case's name becomes its test name through the last lambda.
INSTANTIATE_TEST_SUITE_P(Ways, DialogResultTest,
                         ::testing::Values(ResultCase{"ButtonClosesWithItsText",
                                                      false,
                                                      [](auto& ui, auto&) { ui.tapButton("Yes"); },
                                                      {DialogResult("Yes")},
                                                      false},
                                           ResultCase{"BarrierTapGivesNone",
                                                      true,
                                                      [](auto& ui, auto&) { ui.tapBarrier(); },
                                                      {DialogResult()},
                                                      false},
                                           ResultCase{"BarrierThatIgnoresTaps",
                                                      false,
                                                      [](auto& ui, auto&) { ui.tapBarrier(); },
                                                      {},
                                                      true},
                                           ResultCase{"ClosedByItsHandle",
                                                      false,
                                                      [](auto& ui, auto& h) {
                                                        // A close from code is followed by a pump so the
                                                        // frame that removes the dialog is applied before
                                                        // the checks.
                                                        h.close("");
                                                        ui.pump();
                                                      },
                                                      {DialogResult("")},
                                                      false},
                                           ResultCase{"SecondCloseIsIgnored",
                                                      false,
                                                      [](auto& ui, auto& h) {
                                                        h.close("No");
                                                        // The second close meets an already closed handle,
                                                        // so only "No" reaches the callback.
                                                        h.close("Yes");
                                                        ui.pump();
                                                      },
                                                      {DialogResult("No")},
                                                      false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DialogTest, NothingBehindAnOpenDialogTakesInput) {
  // The id is taken before the dialog opens; the first tap must not reach the button, and after No
  // closes the dialog the same id counts.
  const NodeId behind = tester.find(NodeKind::button, "Behind");
  open(false);
  tester.tap(behind);
  EXPECT_EQ(behindTaps, 0);
  tester.tapButton("No");
  tester.tap(behind);
  EXPECT_EQ(behindTaps, 1);
}

TEST_F(DialogTest, DialogIsALayerAboveTheScreen) {
  open(false);
  const auto& layers = tester.renderer().layers();
  // Exactly two layers: the screen at index 0 and the dialog above it; the dialog's buttons and
  // title belong to the dialog layer.
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(tester.node(layers[0]).kind, NodeKind::screen);
  EXPECT_EQ(layers[1], tester.dialogs().front());
  EXPECT_EQ(tester.renderer().layerOf(tester.find(NodeKind::button, "Yes")), layers[1]);
  EXPECT_EQ(tester.textsIn(layers[1]), std::vector<std::string>{"Clear it ?"});
}

// A dialog whose own State enables its button, as the clear-session
// question does.
class Confirm final : public StatefulWidget {
 public:
  // Holds the handle so its State can close the dialog through widget().handle.
  explicit Confirm(DialogHandle dialog) : handle(std::move(dialog)) {}
  std::shared_ptr<StateBase> createState() const override;
  DialogHandle handle;
};

class ConfirmState final : public State<Confirm> {
 public:
  Widget build(BuildContext&) override {
    return AlertDialog{
        .title =
            Column{.children = {Text{.text = "Sure ?"},
                                CheckBox{.value = confirmed,
                                         .onChanged =
                                             [this](bool v) { setState([&] { confirmed = v; }); }}},
                   .mainAxisSize = MainAxisSize::min},
        .actions = {Button{.label = "Yes", .enabled = confirmed, .onPressed = [this] {
                             widget().handle.close("Yes");
                           }}}};
  }
  bool confirmed = false;
};

std::shared_ptr<StateBase> Confirm::createState() const {
  return std::make_shared<ConfirmState>();
}

TEST_F(DialogTest, StatefulDialogEnablesItsButtonFromItsCheckBox) {
  tester.view().showDialog([](DialogHandle h) { return Widget(Confirm(h)); },
                           {.barrierDismissible = false},
                           [this](DialogResult r) { results.push_back(r); });
  tester.pump();
  const NodeId yes = tester.find(NodeKind::button, "Yes");
  // A tap on the disabled button delivers no result.
  EXPECT_FALSE(tester.isEnabled(yes));
  tester.tap(yes);
  EXPECT_TRUE(results.empty());

  tester.toggle(tester.nth(NodeKind::checkBox));
  EXPECT_TRUE(tester.isChecked(tester.nth(NodeKind::checkBox)));
  EXPECT_TRUE(tester.isEnabled(yes));
  // The id found before the rebuild is tapped again, so this also relies on the button node being
  // updated, not replaced.
  tester.tap(yes);
  EXPECT_EQ(results, std::vector<DialogResult>{DialogResult("Yes")});
}

TEST_F(DialogTest, ProgressDialogIsOnlyAsLargeAsItsContent) {
  tester.view().showDialog(
      [](DialogHandle) {
        return Widget(Column{.children = {Padding{Insets::all(15), ProgressSpinner{}},
                                          Padding{Insets::all(15), Text{.text = "Sign In"}}},
                             .mainAxisSize = MainAxisSize::min});
      },
      {.barrierDismissible = false});
  tester.pump();
  const RenderNode dialog = tester.node(tester.dialogs().front());
  const RenderNode spinner = tester.node(tester.nth(NodeKind::spinner));
  // Each Padding adds 15 above and below its child, hence the two 30s; the spinner sits at y 15,
  // just under its top inset.
  EXPECT_EQ(dialog.rect.height,
            36 + 30 + tester.node(tester.find(NodeKind::text, "Sign In")).rect.height + 30);
  EXPECT_EQ(spinner.rect.y, 15);
  EXPECT_LT(dialog.rect.width, 400);
  // Example: a dialog 200 wide in the 400-wide window sits at x 100.
  EXPECT_EQ(dialog.rect.x, (400 - dialog.rect.width) / 2);  // centred in the window
}

}  // namespace
}  // namespace tessivar::ui

namespace tessivar::ui {
namespace {

// The clear-session flow: a question, then a progress dialog while a long
// operation runs, then the next screen.
class Asking final : public StatefulWidget {
 public:
  std::shared_ptr<StateBase> createState() const override;
};

class AskingState final : public State<Asking> {
 public:
  Widget build(BuildContext&) override {
    return Center{.child = Button{.label = "Next", .onPressed = [this] { ask(); }}};
  }
  void ask() {
    view().showDialog(questionDialog, {.barrierDismissible = false},
                      [self = shared_from_this(), this](DialogResult result) { answered(result); });
  }
  void answered(const DialogResult& result) {
    // Any other answer, including none, ends the flow without a progress dialog.
    if (result != "Yes") {
      return;
    }
    DialogHandle progress = view().showDialog(
        [](DialogHandle) {
          return Widget(Column{.children = {ProgressSpinner{}, Text{.text = "Clear Session ..."}},
                               .mainAxisSize = MainAxisSize::min});
        },
        {.barrierDismissible = false});
    view().loop().setTimer(std::chrono::milliseconds(100),
                           [self = shared_from_this(), this, progress] {
                             if (!mounted()) {
                               return;
                             }
                             progress.close();
                             view().replaceScreen(Text{.text = "main screen"});
                           });
  }
};

std::shared_ptr<StateBase> Asking::createState() const {
  return std::make_shared<AskingState>();
}

TEST(DialogFlowTest, QuestionThenProgressThenTheNextScreen) {
  testing::Tester tester;
  tester.show(Asking{});
  tester.tapButton("Next");
  // The question is not barrier-dismissible, so this tap leaves it open.
  tester.tapBarrier();
  ASSERT_EQ(tester.dialogs().size(), 1u);
  tester.tapButton("Yes");

  // Yes closes the question and opens the progress dialog, so exactly one dialog is still shown.
  ASSERT_EQ(tester.dialogs().size(), 1u);
  EXPECT_EQ(tester.textsIn(tester.dialogs().front()),
            std::vector<std::string>{"Clear Session ..."});
  EXPECT_EQ(tester.all(NodeKind::spinner).size(), 1u);
  tester.tapBarrier();
  EXPECT_EQ(tester.dialogs().size(), 1u);

  // Moves the manual clock past the 100 ms timer, which closes the progress dialog and replaces
  // the screen.
  tester.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(tester.dialogs().empty());
  EXPECT_EQ(tester.texts(), std::vector<std::string>{"main screen"});
  // Checks that every frame of the flow, layer removals included, was consistent.
  EXPECT_TRUE(tester.renderer().errors().empty());
}

}  // namespace
}  // namespace tessivar::ui
