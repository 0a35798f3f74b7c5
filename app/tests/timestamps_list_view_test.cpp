// The list of times on a screen that owns its session list, as the main
// screen does: the plain view, selection mode, the order in which the
// selection reaches the receiver, and a session list that changes under a
// selection.
#include "app/timestamps_list_view.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {
namespace {

using ui::NodeKind;
using Indexes = std::vector<std::int64_t>;

// ListHost holds a pointer to a ListHostState before that class is defined.
class ListHostState;

class ListHost : public ui::StatefulWidget {
 public:
  // `made` points at the test's `host` pointer; createState writes the new state's address there,
  // so the test can reach the state the tester built.
  explicit ListHost(ListHostState** made) : made_(made) {}
  std::shared_ptr<ui::StateBase> createState() const override;

 private:
  ListHostState** made_;
};

class ListHostState : public ui::State<ListHost> {
 public:
  // These are passed to the list view on every build; a change only shows after a rebuild through
  // change().
  std::vector<SessionRecord> records;
  bool selectable = true;
  // The receiver appends one entry per Send, holding the indexes in the order the view delivered
  // them.
  std::vector<Indexes> sent;

  // This wraps setState so a test can mutate the fields and have the host rebuild the view.
  template <class F>
  void change(F&& f) {
    setState(std::forward<F>(f));
  }

  ui::Widget build(ui::BuildContext&) override {
    return ui::Center{
        .child = ui::Widget::make<TimeStampsListView>(
            records, [this](const Indexes& indexes) { sent.push_back(indexes); }, selectable)};
  }
};

std::shared_ptr<ui::StateBase> ListHost::createState() const {
  auto state = std::make_shared<ListHostState>();
  *made_ = state.get();
  return state;
}

// Record i has bib i; msgCmd other than 0 gives no frame.
SessionRecord record(std::int64_t i, std::int64_t msgCmd = 0) {
  // The last field differs per record (360,000,000 + i). For example, record(2, 4) has id "r2" and
  // msgCmd 4, so it has no frame.
  return SessionRecord(TimeRecord{"r" + std::to_string(i), msgCmd, i, 1, i, 360'000'000 + i});
}

class TimeStampsList : public ::testing::Test {
 protected:
  void show(std::int64_t count) {
    // `host` is null until this call builds ListHost, so change() must not be called before
    // show().
    tester.show(ui::Widget::make<ListHost>(&host));
    host->change([&] {
      for (std::int64_t i = 0; i < count; ++i) {
        host->records.push_back(record(i));
      }
    });
    // The pump lays out the rows that the records added inside change() produced.
    tester.pump();
  }
  template <class F>
  void change(F&& f) {
    host->change(std::forward<F>(f));
    tester.pump();
  }

  // Taps go to the given row of the first list on screen.
  void tapRow(std::int64_t row) { tester.tapRow(tester.nth(NodeKind::list), row); }
  // Digits tap rows, "A" presses Select All (or Clear All).
  void run(const std::string& script) {
    std::istringstream steps(script);
    // Steps are split on whitespace. Any step other than "A" goes through std::stoll, which throws
    // on text that is not a number.
    for (std::string step; steps >> step;) {
      if (step == "A") {
        tester.tap(selectAllButton());
      } else {
        tapRow(std::stoll(step));
      }
    }
  }
  ui::NodeId selectAllButton() const {
    // Select All and Clear All are one button whose label flips, so whichever label is showing is
    // the one found.
    return tester.exists(NodeKind::button, "Clear All")
               ? tester.find(NodeKind::button, "Clear All")
               : tester.find(NodeKind::button, "Select All");
  }
  ui::NodeId clearButton() const {
    // The clear button is found by its icon, since it has no label to search by; it throws when
    // selection mode is off and the button is absent.
    for (const ui::RenderNode& node : tester.all(NodeKind::button)) {
      if (node.props.icon == ui::Icon::clear) {
        return node.id;
      }
    }
    throw std::runtime_error("no clear button");
  }
  // The check boxes of the built rows, top to bottom.
  std::vector<bool> ticks() const {
    std::vector<bool> out;
    for (const ui::RenderNode& node : tester.all(NodeKind::checkBox)) {
      out.push_back(node.props.checked);
    }
    return out;
  }
  bool sendEnabled() const { return tester.isEnabled(tester.find(NodeKind::button, "Send")); }
  // The Send button exists only while selection mode is on.
  bool inSelectionMode() const { return tester.exists(NodeKind::button, "Send"); }

  ui::testing::Tester tester;
  ListHostState* host = nullptr;
};

TEST_F(TimeStampsList, ThePlainViewShowsEveryFrameAndTapsChangeNothing) {
  show(2);
  // msgCmd 4 gives a record with no frame, but it still gets a row.
  change([&] { host->records.push_back(record(2, 4)); });  // no frame
  const auto rows = tester.all(NodeKind::listRow);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(tester.exists(NodeKind::text, *host->records[0].corvaneFrame));
  EXPECT_TRUE(tester.exists(NodeKind::text, *host->records[1].corvaneFrame));
  const ui::RenderNode frame =
      tester.node(tester.find(NodeKind::text, *host->records[0].corvaneFrame));
  EXPECT_EQ(frame.props.style, (ui::TextStyle{.size = 12, .family = "RobotoMono", .height = 1.0}));
  // A frame line is 260 wide and 12 tall in the 12-point monospace style.
  EXPECT_EQ(frame.rect.width, 260);
  EXPECT_EQ(frame.rect.height, 12);
  // A row is 22 tall even without a frame; the scrolling test relies on that height.
  EXPECT_EQ(tester.node(rows[2].id).rect.height, 22);
  EXPECT_TRUE(tester.exists(NodeKind::text, "")) << "the row without a frame has no text";

  tapRow(0);
  EXPECT_TRUE(ticks().empty());
  EXPECT_FALSE(inSelectionMode());
  EXPECT_TRUE(host->sent.empty());
}

TEST_F(TimeStampsList, WhileNotSelectableSelectionModeCannotStart) {
  show(3);
  // Turning off `selectable` disables the start button, so the tap and the row tap that follow
  // change nothing.
  change([&] { host->selectable = false; });
  const ui::NodeId start = tester.find(NodeKind::button, "Select Times to resend");
  EXPECT_FALSE(tester.isEnabled(start));
  tester.tap(start);
  tapRow(1);
  EXPECT_FALSE(inSelectionMode());
  EXPECT_TRUE(ticks().empty());
}

TEST_F(TimeStampsList, TheFrameStartsAtTheSamePlaceInBothModes) {
  show(1);
  const std::string frame = *host->records[0].corvaneFrame;
  const double plainX = tester.node(tester.find(NodeKind::text, frame)).rect.x;
  tester.tapButton("Select Times to resend");
  EXPECT_EQ(tester.node(tester.find(NodeKind::text, frame)).rect.x, plainX);
  const ui::RenderNode box = tester.node(tester.nth(NodeKind::checkBox));
  EXPECT_EQ(box.rect.width, 14);
  EXPECT_EQ(box.rect.height, 14);
  // The 14-pixel box plus a 6-pixel gap sits exactly in front of the frame: box.x + 20 equals the
  // frame's plain-view x, so the frame does not move when boxes appear.
  EXPECT_EQ(box.rect.x + 14 + 6, plainX);
}

struct OrderCase {
  const char* name;
  const char* script;
  Indexes sent;
  const char* button;  // what the select-all button reads before the send
};

// This derives from the fixture for its helpers and from WithParamInterface for GetParam().
class SelectionOrder : public TimeStampsList, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SelectionOrder, TheReceiverSeesTheIndexesInTheOrderTheyWereAdded) {
  show(5);
  tester.tapButton("Select Times to resend");
  run(GetParam().script);
  EXPECT_TRUE(tester.exists(NodeKind::button, GetParam().button));
  // The count line reads "<n> selected", where n is the size of the expected send.
  EXPECT_TRUE(tester.exists(NodeKind::text, std::to_string(GetParam().sent.size()) + " selected"));
  tester.tapButton("Send");
  EXPECT_EQ(host->sent, std::vector<Indexes>{GetParam().sent});
  EXPECT_FALSE(inSelectionMode()) << "Send ends selection mode";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SelectionOrder,
    ::testing::Values(
        OrderCase{"TicksInTapOrder", "2 0 4", {2, 0, 4}, "Select All"},
        OrderCase{"SelectAllAfterTicksAddsTheRestAscending", "3 1 A", {3, 1, 0, 2, 4}, "Clear All"},
        OrderCase{"UntickAndRetickMovesToTheEnd", "0 1 2 0 0", {1, 2, 0}, "Select All"},
        OrderCase{"UntickAfterSelectAllUndoesAllSelected", "A 1 1", {0, 2, 3, 4, 1}, "Select All"},
        OrderCase{"TickingEveryRowIsNotSelectAll", "0 1 2 3 4", {0, 1, 2, 3, 4}, "Select All"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TimeStampsList, SelectAllThenClearAllEmptiesTheHandTicksToo) {
  show(3);
  tester.tapButton("Select Times to resend");
  EXPECT_TRUE(tester.exists(NodeKind::text, "0 selected"));
  EXPECT_FALSE(sendEnabled());
  // A hand tick on row 1 is followed by Select All; Clear All must then untick row 1 too, not only
  // the rows Select All added.
  run("1 A");
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true}));
  const ui::RenderNode count = tester.node(tester.find(NodeKind::text, "3 selected"));
  // The count is drawn bold (weight 700) at size 12.
  EXPECT_EQ(count.props.style.weight, 700);
  EXPECT_EQ(count.props.style.size, 12);
  tester.tapButton("Clear All");
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(tester.exists(NodeKind::text, "0 selected"));
  EXPECT_TRUE(tester.exists(NodeKind::button, "Select All"));
  EXPECT_FALSE(sendEnabled());
  EXPECT_TRUE(inSelectionMode());
}

TEST_F(TimeStampsList, SelectAllOnAnEmptyListSelectsNothing) {
  show(0);
  EXPECT_TRUE(tester.all(NodeKind::listRow).empty());
  tester.tapButton("Select Times to resend");
  // On an empty list Select All still flips the label to Clear All, but there is nothing to count
  // or send.
  tester.tapButton("Select All");
  EXPECT_TRUE(tester.exists(NodeKind::button, "Clear All"));
  EXPECT_TRUE(tester.exists(NodeKind::text, "0 selected"));
  EXPECT_FALSE(sendEnabled());
}

TEST_F(TimeStampsList, TheClearButtonEndsTheModeSendingNothingAndTheNextStartIsFresh) {
  show(3);
  tester.tapButton("Select Times to resend");
  run("A");
  const ui::RenderNode clear = tester.node(clearButton());
  // The clear button is a 36 by 36 outlined icon button, separate from Select All.
  EXPECT_EQ(clear.rect.width, 36);
  EXPECT_EQ(clear.rect.height, 36);
  EXPECT_EQ(clear.props.buttonStyle, ui::ButtonStyle::outlined);
  tester.tap(clear.id);
  EXPECT_FALSE(inSelectionMode());
  EXPECT_TRUE(host->sent.empty());

  // After leaving through the clear button, starting again shows no leftover ticks or label.
  tester.tapButton("Select Times to resend");
  EXPECT_TRUE(tester.exists(NodeKind::button, "Select All"));
  EXPECT_TRUE(tester.exists(NodeKind::text, "0 selected"));
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
}

TEST_F(TimeStampsList, RecordsArrivingDuringSelectionComeUntickedAndClearAllStays) {
  show(3);
  tester.tapButton("Select Times to resend");
  run("A");
  change([&] {
    host->records.push_back(record(3));
    host->records.push_back(record(4));
  });
  // Rows added after Select All come in unticked, while the label stays Clear All and the count
  // stays 3.
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, false, false}));
  EXPECT_TRUE(tester.exists(NodeKind::button, "Clear All"));
  EXPECT_TRUE(tester.exists(NodeKind::text, "3 selected"));
  run("4");
  // An empty change still rebuilds the owner, and the hand tick on row 4 must survive it.
  change([] {});  // a rebuild of the owner keeps the selection
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, false, true}));
  tester.tapButton("Clear All");
  EXPECT_EQ(ticks(), (std::vector<bool>(5, false)));
}

// Selection is kept by index, not by record, so replacing or removing records leaves the ticked
// indexes where they were.
TEST_F(TimeStampsList, IndexesStayWhenRecordsAreReplacedOrRemoved) {
  show(4);
  tester.tapButton("Select Times to resend");
  run("1 3");
  // Index 1 stays ticked after its record is replaced.
  change([&] { host->records[1] = record(9); });  // replaced in place
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false, true}));

  change([&] { host->records.erase(host->records.begin()); });
  // The record that moved into position 1 shows ticked; index 3 has no row
  // left but still counts and is sent.
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(tester.exists(NodeKind::text, "2 selected"));
  tester.tapButton("Send");
  EXPECT_EQ(host->sent, (std::vector<Indexes>{{1, 3}}));
}

TEST_F(TimeStampsList, SelectionModeOutlivesTheServerStopping) {
  show(2);
  tester.tapButton("Select Times to resend");
  run("0");
  // Disabling selection while the mode is on leaves the mode, its ticks and Send working.
  change([&] { host->selectable = false; });
  EXPECT_TRUE(inSelectionMode());
  EXPECT_TRUE(sendEnabled());
  run("1");
  tester.tapButton("Send");
  EXPECT_EQ(host->sent, (std::vector<Indexes>{{0, 1}}));
  // Once Send ends the mode, the start button reflects `selectable` again and is disabled.
  EXPECT_FALSE(tester.isEnabled(tester.find(NodeKind::button, "Select Times to resend")));
}

TEST_F(TimeStampsList, ALongSessionBuildsOnlyTheRowsInView) {
  show(100'000);
  tester.tapButton("Select Times to resend");
  run("A");
  EXPECT_TRUE(tester.exists(NodeKind::text, "100000 selected"));
  // Only the rows in view are built, at most 10, even though all 100,000 are selected.
  EXPECT_LE(tester.all(NodeKind::listRow).size(), 10u);
  // 22 pixels per row times 99,990 rows is an offset of 2,199,780, so the first built row is
  // 99,990 and the last record, 99,999, is in view.
  tester.scroll(tester.nth(NodeKind::list), 22 * 99'990);
  EXPECT_EQ(tester.node(tester.nth(NodeKind::listRow)).props.rowIndex, 99'990);
  EXPECT_TRUE(tester.exists(NodeKind::text, *host->records[99'999].corvaneFrame));
}

TEST_F(TimeStampsList, ARecordWithoutAFrameIsTickedLikeAnyOther) {
  show(1);
  // msgCmd 2 gives no frame; the record can still be ticked and its index sent.
  change([&] { host->records.push_back(record(1, 2)); });
  tester.tapButton("Select Times to resend");
  run("1");
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true}));
  tester.tapButton("Send");
  EXPECT_EQ(host->sent, (std::vector<Indexes>{{1}}));
}

}  // namespace
}  // namespace tessivar::app
