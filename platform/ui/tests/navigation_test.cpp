// Screen replacement and the lifecycle it drives; post-frame callbacks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

// A log of lifecycle events in order, cleared in SetUp before each test.
std::vector<std::string> gEvents;

class Page final : public StatefulWidget {
 public:
  explicit Page(std::string pageName) : name(std::move(pageName)) {}
  std::shared_ptr<StateBase> createState() const override;
  std::string name;
};

// Logs its insertion and removal by page name and records itself in `last`. Its button replaces
// the screen with a page named "second".
class PageState final : public State<Page> {
 public:
  void initState() override {
    gEvents.push_back("inserted " + widget().name);
    // shared_from_this requires the state to be owned by a shared_ptr, which createState provides.
    // `last` is weak, so it does not keep a removed state alive.
    last = std::static_pointer_cast<PageState>(shared_from_this());
  }
  void dispose() override { gEvents.push_back("removed " + widget().name); }
  Widget build(BuildContext&) override {
    return Scaffold{.appBar = AppBar{.title = Text{.text = widget().name}},
                    .body = Center{.child = Button{.label = "Next", .onPressed = [this] {
                                                     // Captures `this`, so the callback reaches the state
                                                     // that built the button.
                                                     view().replaceScreen(Page("second"));
                                                   }}}};
  }
  static inline std::weak_ptr<PageState> last;
};

std::shared_ptr<StateBase> Page::createState() const {
  return std::make_shared<PageState>();
}

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override { gEvents.clear(); }
  testing::Tester tester;
};

TEST_F(NavigationTest, ReplacementDisposesTheOldStateBeforeInsertingTheNew) {
  tester.show(Page("first"));
  // Locking takes shared ownership, so `first` stays valid after the screen drops it and mounted()
  // can still be asked.
  std::shared_ptr<PageState> first = PageState::last.lock();
  ASSERT_TRUE(first && first->mounted());

  tester.tapButton("Next");

  EXPECT_EQ(gEvents,
            (std::vector<std::string>{"inserted first", "removed first", "inserted second"}));
  EXPECT_FALSE(first->mounted());
  EXPECT_TRUE(PageState::last.lock()->mounted());
  EXPECT_EQ(tester.texts(), std::vector<std::string>{"second"});
  // A late continuation of the old screen changes nothing.
  first->setState([] { ADD_FAILURE() << "ran on a removed state"; });
  tester.pump();
  EXPECT_TRUE(tester.renderer().errors().empty());
}

TEST_F(NavigationTest, OldScreensNodesAreRemovedWithTheirLayer) {
  tester.show(Page("first"));
  const NodeId oldLayer = tester.renderer().layers().front();
  tester.tapButton("Next");
  // The old screen's layer id is gone from the renderer's node map, and only the new screen's
  // layer remains.
  EXPECT_FALSE(tester.renderer().nodes().contains(oldLayer));
  EXPECT_EQ(tester.renderer().layers().size(), 1u);
  EXPECT_EQ(tester.all(NodeKind::appBar).size(), 1u);
  EXPECT_TRUE(tester.renderer().errors().empty());
}

TEST_F(NavigationTest, PostFrameCallbackRunsExactlyOnceAfterTheNextFrame) {
  tester.show(Page("first"));
  int runs = 0;
  int framesAtRun = -1;
  tester.view().addPostFrameCallback([&] {
    ++runs;
    framesAtRun = tester.renderer().frameCount();
  });
  const int framesBefore = tester.renderer().frameCount();
  tester.pump();
  EXPECT_EQ(runs, 1);
  // The callback ran after the frame pump produced, so it saw one more frame than before.
  EXPECT_EQ(framesAtRun, framesBefore + 1);
  tester.tapButton("Next");
  // Forces another frame. The count stays 1 because the callback is taken off after its one run.
  tester.view().scheduleFrame();
  tester.pump();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tessivar::ui
