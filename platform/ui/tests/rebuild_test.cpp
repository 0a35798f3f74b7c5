// Rebuilds: setState coalescing, State kept across a parent's rebuild,
// and frames that carry only what changed.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

// Counts SelectionListState creations. SetUp resets it, so a count of 1 shows the list's state
// survived the parent's rebuilds.
int gListStatesMade = 0;

// A selectable list whose selection lives in its own State.
class SelectionList final : public StatefulWidget {
 public:
  explicit SelectionList(std::int64_t rowCount) : rows(rowCount) {}
  std::shared_ptr<StateBase> createState() const override;
  std::int64_t rows;
};

// Keeps the selected row indices in its own set. It shows their count above a list that fills the
// rest of the 250-high box.
class SelectionListState final : public State<SelectionList> {
 public:
  void initState() override { ++gListStatesMade; }
  Widget build(BuildContext&) override {
    return Box{
        .width = 320,
        .height = 250,
        .border = true,
        .child = Column{.children = {
                            Text{.text = std::to_string(selected.size()) + " selected"},
                            Expanded{.child =
                                         ListView{
                                             .rowCount = widget().rows,
                                             .rowHeight = 22,
                                             .buildRow = [this](std::int64_t i) { return row(i); },
                                         }},
                        }}};
  }
  // Tapping a row inserts its index through setState, and its checkbox shows set membership.
  // Tapping a selected row again leaves the set and its count unchanged.
  Widget row(std::int64_t i) {
    return TapArea{.onTap = [this, i] { setState([&] { selected.insert(i); }); },
                   .child = Row{.children = {CheckBox{.value = selected.contains(i), .size = 14},
                                             Gap{6}, Text{.text = "row " + std::to_string(i)}}}};
  }
  std::set<std::int64_t> selected;
};

std::shared_ptr<StateBase> SelectionList::createState() const {
  return std::make_shared<SelectionListState>();
}

// A screen with a counter above the list; `builds` counts its builds.
class CounterScreen final : public StatefulWidget {
 public:
  std::shared_ptr<StateBase> createState() const override;
};

// Records itself in `current` for the fixture and counts its builds. Its button adds three to
// `count` through three separate setState calls.
class CounterScreenState final : public State<CounterScreen> {
 public:
  void initState() override { current = this; }
  Widget build(BuildContext&) override {
    ++builds;
    return Scaffold{.appBar = AppBar{.title = Text{.text = "Counter"}},
                    .body = Column{.children = {
                                       Text{.text = "count " + std::to_string(count)},
                                       Button{.label = "Add three",
                                              .onPressed =
                                                  [this] {
                                                    // Three setState calls in one tap; the tests expect
                                                    // them to coalesce into a single build and a single
                                                    // frame.
                                                    for (int i = 0; i < 3; ++i) {
                                                      setState([&] { ++count; });
                                                    }
                                                  }},
                                       SelectionList(100),
                                   }}};
  }
  int count = 0;
  int builds = 0;
  // A raw pointer to the most recently initialised state, valid only while the tester that shows
  // it lives.
  static inline CounterScreenState* current = nullptr;
};

std::shared_ptr<StateBase> CounterScreen::createState() const {
  return std::make_shared<CounterScreenState>();
}

class RebuildTest : public ::testing::Test {
 protected:
  // The counter is reset before show(), so it counts only the list this screen makes.
  void SetUp() override {
    gListStatesMade = 0;
    tester.show(CounterScreen{});
    screen = CounterScreenState::current;
  }
  testing::Tester tester;
  CounterScreenState* screen = nullptr;
};

TEST_F(RebuildTest, ManySetStatesBeforeAFrameMakeOneRebuild) {
  const int builds = screen->builds;
  const int frames = tester.renderer().frameCount();
  tester.tapButton("Add three");
  EXPECT_EQ(screen->count, 3);
  // Three setStates, but one more build and one more frame.
  EXPECT_EQ(screen->builds, builds + 1);
  EXPECT_EQ(tester.renderer().frameCount(), frames + 1);
  EXPECT_TRUE(tester.exists(NodeKind::text, "count 3"));
}

TEST_F(RebuildTest, ParentRebuildKeepsTheListsStateAndScrollOffset) {
  const NodeId list = tester.nth(NodeKind::list);
  // 22 * 10 = 220 scrolls exactly ten rows, so the first row built is 10 and row 12 is on screen
  // to be tapped.
  tester.scroll(list, 22 * 10);
  tester.tapRow(list, 12);
  ASSERT_TRUE(tester.exists(NodeKind::text, "1 selected"));

  tester.tapButton("Add three");

  EXPECT_EQ(gListStatesMade, 1);
  EXPECT_TRUE(tester.exists(NodeKind::text, "1 selected"));
  // The parent rebuild creates a fresh SelectionList, yet the existing state, selection, offset
  // and first row are all kept.
  EXPECT_EQ(tester.node(list).props.scrollOffset, 220);
  EXPECT_EQ(tester.node(list).props.firstRow, 10);
}

// Only the counter's text changes, so the frame holds one update for that node and creates or
// removes nothing.
TEST_F(RebuildTest, AFrameCarriesOnlyWhatChanged) {
  const NodeId count = tester.find(NodeKind::text, "count 0");
  tester.tapButton("Add three");
  const FrameUpdate& frame = tester.renderer().lastFrame();
  EXPECT_TRUE(frame.created.empty());
  EXPECT_TRUE(frame.removed.empty());
  ASSERT_EQ(frame.updated.size(), 1u);
  EXPECT_EQ(frame.updated[0].id, count);
  EXPECT_EQ(frame.updated[0].props.text, "count 3");
  EXPECT_TRUE(tester.renderer().errors().empty());
}

TEST_F(RebuildTest, RowStateShowsAfterATap) {
  const NodeId list = tester.nth(NodeKind::list);
  tester.tapRow(list, 2);
  // With the list at offset 0, tapping row 2 checks that row's box and leaves the one before it
  // unchecked.
  EXPECT_TRUE(tester.isChecked(tester.nth(NodeKind::checkBox, 2)));
  EXPECT_FALSE(tester.isChecked(tester.nth(NodeKind::checkBox, 1)));
}

// Matching by key: reordered keyed children keep their States; a child whose
// type changes at its position gets a new one.
class Tile final : public StatefulWidget {
 public:
  explicit Tile(std::string tileName) : name(std::move(tileName)) {}
  std::shared_ptr<StateBase> createState() const override;
  std::string name;
};

// Each new state takes the next serial, so a reused state shows its old number and a new one a
// higher number.
class TileState final : public State<Tile> {
 public:
  Widget build(BuildContext&) override {
    return Text{.text = widget().name + " #" + std::to_string(serial)};
  }
  // The initializer runs once per construction: the first state made after `made` is reset to 0
  // gets 1.
  int serial = ++made;
  static inline int made = 0;
};

std::shared_ptr<StateBase> Tile::createState() const {
  return std::make_shared<TileState>();
}

class TileScreen final : public StatefulWidget {
 public:
  std::shared_ptr<StateBase> createState() const override;
};

class TileScreenState final : public State<TileScreen> {
 public:
  Widget build(BuildContext&) override {
    std::vector<Widget> tiles;
    for (const std::string& name : order) {
      // Each named tile is keyed by its name. The last child is unkeyed and switches between Tile
      // and Text when `plain` changes.
      tiles.push_back(Widget(Tile(name)).keyed(name));
    }
    tiles.push_back(plain ? Widget(Text{.text = "plain"}) : Widget(Tile("last")));
    return Column{.children = std::move(tiles)};
  }
  void initState() override { current = this; }
  std::vector<std::string> order{"a", "b"};
  bool plain = false;
  static inline TileScreenState* current = nullptr;
};

std::shared_ptr<StateBase> TileScreen::createState() const {
  return std::make_shared<TileScreenState>();
}

TEST(ReconcileTest, KeyedChildrenKeepTheirStateWhenReordered) {
  // Resets the serials so the first three tiles show #1 to #3.
  TileState::made = 0;
  testing::Tester tester;
  tester.show(TileScreen{});
  TileScreenState* const current = TileScreenState::current;
  ASSERT_EQ(tester.texts(), (std::vector<std::string>{"a #1", "b #2", "last #3"}));

  current->setState([&] { current->order = {"b", "a"}; });
  tester.pump();
  // Reordering the keys moves the existing states with them: b keeps #2 and a keeps #1.
  EXPECT_EQ(tester.texts(), (std::vector<std::string>{"b #2", "a #1", "last #3"}));

  current->setState([&] { current->plain = true; });
  tester.pump();
  current->setState([&] { current->plain = false; });
  tester.pump();
  // Text in place of the last Tile drops that Tile's state, so switching back makes a new one, #4.
  EXPECT_EQ(tester.texts(), (std::vector<std::string>{"b #2", "a #1", "last #4"}));
}

// The tiles' names under the screen in the order their nodes name.
std::vector<std::string> namesInSiblingOrder(testing::Tester& tester) {
  // Reads the children of the first layer in the renderer's order and cuts each text at " #",
  // leaving the tile's name without its serial.
  std::vector<std::string> names;
  for (NodeId child : tester.renderer().childrenOf(tester.renderer().layers().front())) {
    const std::string& text = tester.node(child).props.text;
    names.push_back(text.substr(0, text.find(" #")));
  }
  return names;
}

TEST(ReconcileTest, SiblingsNameTheOneBeforeThemAsTheyAreInsertedMovedAndRemoved) {
  TileState::made = 0;
  testing::Tester tester;
  tester.show(TileScreen{});
  TileScreenState* const current = TileScreenState::current;
  const std::vector<std::vector<std::string>> orders = {
      {"a", "b"}, {"a", "new", "b"}, {"b", "new", "a"}, {"c", "d", "b", "new", "a"}, {"new"}};
  for (const auto& order : orders) {
    current->setState([&] { current->order = order; });
    tester.pump();
    std::vector<std::string> shown = order;
    shown.push_back("last");
    EXPECT_EQ(namesInSiblingOrder(tester), shown);
  }
  EXPECT_TRUE(tester.renderer().errors().empty()) << tester.renderer().errors().front();
}

}  // namespace
}  // namespace tessivar::ui

namespace tessivar::ui {
namespace {

// Switching the box's border on and off changes the kind of node it renders as.
class BorderToggle final : public StatefulWidget {
 public:
  std::shared_ptr<StateBase> createState() const override;
};

// Records itself in `current` so the test can flip `border`.
class BorderToggleState final : public State<BorderToggle> {
 public:
  void initState() override { current = this; }
  Widget build(BuildContext&) override {
    return Box{.width = 100, .height = 50, .border = border, .child = Text{.text = "inside"}};
  }
  bool border = false;
  static inline BorderToggleState* current = nullptr;
};

std::shared_ptr<StateBase> BorderToggle::createState() const {
  return std::make_shared<BorderToggleState>();
}

TEST(ReconcileTest, NodeThatChangesItsKindIsMadeAnewWithItsChildren) {
  testing::Tester tester;
  tester.show(BorderToggle{});
  const NodeId text = tester.find(NodeKind::text, "inside");
  BorderToggleState* state = BorderToggleState::current;

  for (const bool border : {true, false}) {
    state->setState([&] { state->border = border; });
    tester.pump();
    // A frame node exists only while the border is on.
    EXPECT_EQ(tester.all(NodeKind::frame).size(), border ? 1u : 0u);
    const NodeId now = tester.find(NodeKind::text, "inside");
    // The text hangs under the frame when bordered and directly under the screen's layer
    // otherwise.
    EXPECT_EQ(tester.node(now).parent,
              border ? tester.nth(NodeKind::frame) : tester.renderer().layers().front());
  }
  // After the toggles the text node has a new id: it was made anew along with its changed parent.
  EXPECT_NE(tester.find(NodeKind::text, "inside"), text);
  EXPECT_TRUE(tester.renderer().errors().empty()) << tester.renderer().errors().front();
}

}  // namespace
}  // namespace tessivar::ui
