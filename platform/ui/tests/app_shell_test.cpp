// The application shell: screens replace one another inside it, its theme
// colours them, and a rebuild of the root keeps the screen navigated to.
#include "platform/ui/app_shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

constexpr Color kSeed{0xFF123456};

// A screen whose State counts its presses, so a test sees whether a State
// survived.
class Page final : public StatefulWidget {
 public:
  explicit Page(std::string pageName) : name(std::move(pageName)) {}
  std::shared_ptr<StateBase> createState() const override;
  std::string name;
};

class PageState final : public State<Page> {
 public:
  Widget build(BuildContext&) override {
    return Scaffold{
        .appBar = AppBar{.title = Text{.text = widget().name + " " + std::to_string(presses_)}},
        .body = Column{
            .children = {
                Button{.label = "Press", .onPressed = [this] { setState([&] { ++presses_; }); }},
                Button{.label = "Again",
                       .onPressed = [this] { view().replaceScreen(Page(widget().name)); }},
                Button{.label = "Next",
                       .onPressed = [this] { view().replaceScreen(Page("next")); }},
            }}};
  }

 private:
  int presses_ = 0;
};

std::shared_ptr<StateBase> Page::createState() const {
  return std::make_shared<PageState>();
}

// The root an application lays out: a shell around its first screen.
class Root final : public StatelessWidget {
 public:
  Widget build(BuildContext&) const override {
    return AppShell{.title = "Shell test", .theme = Theme::fromSeed(kSeed), .home = Page("home")};
  }
};

class AppShellTest : public ::testing::Test {
 protected:
  std::optional<Color> appBarColour() const {
    return tester.node(tester.nth(NodeKind::appBar)).props.background;
  }
  testing::Tester tester;
};

TEST_F(AppShellTest, ScreensReplacedInsideTheShellKeepItsTheme) {
  tester.show(Root());
  EXPECT_EQ(tester.texts(), std::vector<std::string>{"home 0"});
  EXPECT_EQ(appBarColour(), kSeed);

  tester.tapButton("Next");

  EXPECT_EQ(tester.texts(), std::vector<std::string>{"next 0"});
  EXPECT_EQ(appBarColour(), kSeed);
  EXPECT_EQ(tester.view().theme(), Theme::fromSeed(kSeed));
}

TEST_F(AppShellTest, AScreenReplacedByOneOfItsOwnTypeGetsANewState) {
  tester.show(Root());
  tester.tapButton("Press");
  ASSERT_EQ(tester.texts(), std::vector<std::string>{"home 1"});

  tester.tapButton("Again");

  EXPECT_EQ(tester.texts(), std::vector<std::string>{"home 0"});
}

TEST_F(AppShellTest, ARebuildOfTheRootKeepsTheScreenNavigatedTo) {
  tester.show(Root());
  tester.tapButton("Next");
  tester.tapButton("Press");

  tester.view().resizeWindow({500, 400});  // rebuilds everything
  tester.pump();

  EXPECT_EQ(tester.texts(), std::vector<std::string>{"next 1"});
}

TEST_F(AppShellTest, WithoutAShellScreensUseTheToolkitsTheme) {
  tester.show(Page("plain"));
  EXPECT_EQ(appBarColour(), colors::kPrimary);
}

}  // namespace
}  // namespace tessivar::ui
