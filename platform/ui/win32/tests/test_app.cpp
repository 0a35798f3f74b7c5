// A small application library for the Win32 renderer's tests, run by
// engine.dll like the real one: a button that changes a text, two dialogs
// (one that a tap beside it dismisses) whose results are shown, coloured and
// disabled buttons, a digits-only field and a list of 100,000 rows with a
// selection mode of ticked rows.
// Arguments (for screenshots): "--open-dialog" opens the dialog at start,
// "--select" starts with rows 0 and 2 selected.
#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "platform/engine/app_entry_api.h"
#include "platform/ui/widgets.h"
#include "platform/ui/win32/engine_binding.h"

namespace tessivar::ui {
namespace {

// The list is given only this count and a row builder; each row's widget comes from row(i) for the
// index the list asks for, from 0 to kRows - 1.
constexpr std::int64_t kRows = 100000;

// Carries the two start flags read from the arguments; the state created for it reads them once in
// initState.
class TestScreen final : public StatefulWidget {
 public:
  TestScreen(bool openDialogAtStart, bool selectAtStart)
      : openDialog(openDialogAtStart), select(selectAtStart) {}
  std::shared_ptr<StateBase> createState() const override;
  bool openDialog;
  bool select;
};

class TestScreenState final : public State<TestScreen> {
 public:
  // Opening the dialog is put off to a post-frame callback rather than done here, so it comes
  // after the screen's frame; it is the same dialog as the "Open dialog" button, not dismissible
  // by a tap beside it.
  void initState() override {
    if (widget().openDialog) {
      view().addPostFrameCallback([this] { openDialog(false); });
    }
    // No setState here, since build has not run yet: the first build already shows the check boxes
    // with rows 0 and 2 ticked and the header reading "2 selected".
    if (widget().select) {
      selecting_ = true;
      selected_ = {0, 2};
    }
  }

  // The first text reads "Not pressed" while presses_ is 0 and otherwise the count, e.g. "Pressed
  // 3" after three taps on "Press".
  Widget build(BuildContext&) override {
    // Captured by value in the row builder below, because this local is gone once build returns
    // while rows can still be built later.
    const TextStyle frameStyle{.size = 12, .family = "RobotoMono", .height = 1.0};
    return Scaffold{
        .appBar = AppBar{.title = Text{.text = "Renderer test", .style = {.size = 18}}},
        .body = Padding{
            .padding = Insets::all(8),
            .child = Column{
                .children = {
                    Text{.text =
                             presses_ == 0 ? "Not pressed" : "Pressed " + std::to_string(presses_)},
                    Gap{.length = 6},
                    Row{.children = {Button{.label = "Press",
                                            .onPressed = [this] { setState([&] { ++presses_; }); }},
                                     Gap{.length = 8},
                                     Button{.style = ButtonStyle::outlined,
                                            .label = "Open dialog",
                                            .onPressed = [this] { openDialog(false); }},
                                     Gap{.length = 8},
                                     Button{.style = ButtonStyle::text,
                                            .label = "Dismissible",
                                            .onPressed = [this] { openDialog(true); }}},
                        .mainAxisAlignment = MainAxisAlignment::center},
                    Gap{.length = 6},
                    Row{.children = {Button{.label = "Stop",
                                            .labelStyle = {.size = 12},
                                            .background = colors::kDeepOrange,
                                            .onPressed = [] {}},
                                     Gap{.length = 8},
                                     Button{.label = "Sign Out",
                                            .labelStyle = {.size = 12},
                                            .background = colors::kPurple,
                                            .onPressed = [] {}},
                                     Gap{.length = 8},
                                     Button{.label = "Disabled", .enabled = false}},
                        .mainAxisAlignment = MainAxisAlignment::center},
                    Gap{.length = 6},
                    Text{.text = "Dialog: " + dialogResult_},
                    Gap{.length = 6},
                    Box{.width = 200,
                        .child = TextField{.controller = &session_,
                                           .hint = "Session",
                                           .label = "Session number",
                                           .centred = true,
                                           .digitsOnly = true,
                                           .maxLength = 4}},
                    Gap{.length = 6},
                    Box{.width = 320,
                        .height = 250,
                        .border = true,
                        .child = Column{.children = {header(),
                                                     Expanded{.child = ListView{.rowCount = kRows,
                                                                                .rowHeight = 22,
                                                                                .buildRow =
                                                                                    [this,
                                                                                     frameStyle](std::int64_t i) {
                                                                                      // Each row reads selecting_ and selected_ as they
                                                                                      // are when it is built, so ticks follow the state
                                                                                      // after each setState rebuild.
                                                                                      return row(
                                                                                          i,
                                                                                          frameStyle);
                                                                                    }}}}}},
                    Gap{.length = 6},
                    ProgressSpinner{.size = 20},
                }}}};
  }

 private:
  // Two shapes: outside selection mode only a "Select Times" button that turns the mode on; inside
  // it "Select All", the ticked count, "Send" and a clear button.
  Widget header() {
    const TextStyle small{.size = 12};
    if (!selecting_) {
      return Row{
          .children = {Button{.style = ButtonStyle::outlined,
                              .label = "Select Times",
                              .labelStyle = small,
                              .onPressed = [this] { setState([&] { selecting_ = true; }); }}},
          .mainAxisAlignment = MainAxisAlignment::center};
    }
    // "Send" is enabled only while at least one row is ticked, and pressing it clears the ticks
    // but stays in selection mode.
    return Row{
        .children = {Button{.style = ButtonStyle::outlined,
                            .label = "Select All",
                            .labelStyle = small,
                            .onPressed = [this] { setState([&] {
                                                    // Replaces whatever was ticked with rows 0 to 3, so
                                                    // the header then reads "4 selected".
                                                    selected_ = {0, 1, 2, 3};
                                                  }); }},
                     Gap{.length = 6},
                     Text{.text = std::to_string(selected_.size()) + " selected",
                          .style = {.size = 12, .weight = 700}},
                     Spacer{},
                     Button{.label = "Send",
                            .enabled = !selected_.empty(),
                            .onPressed = [this] { setState([&] { selected_.clear(); }); }},
                     Gap{.length = 4},
                     Button{.style = ButtonStyle::outlined,
                            .icon = Icon::clear,
                            .size = Size{36, 36},
                            .onPressed = [this] {
                              // Leaving the mode also forgets the ticks, so turning it on again
                              // starts at "0 selected".
                              setState([&] {
                                selecting_ = false;
                                selected_.clear();
                              });
                            }}}};
  }

  // Inside selection mode a 14-pixel check box and a 6-pixel gap lead the label; outside it a
  // 20-pixel gap does, the same 14 + 6, so labels stay in place when the mode changes.
  Widget row(std::int64_t i, const TextStyle& frameStyle) {
    // Worked out at build time and captured by the tap handler, which toggles from this value; it
    // stays right because each toggle's setState rebuilds the row.
    const bool ticked = selected_.count(i) != 0;
    std::vector<Widget> content;
    if (selecting_) {
      content = {CheckBox{.value = ticked, .size = 14}, Gap{.length = 6}};
    } else {
      content = {Gap{.length = 20}};
    }
    content.push_back(Box{.width = 260,
                          .height = 12,
                          .child = Text{.text = "Row " + std::to_string(i), .style = frameStyle}});
    return TapArea{.onTap =
                       [this, i, ticked] {
                         // Taps outside selection mode change nothing.
                         if (selecting_) {
                           setState([&] {
                             if (ticked) {
                               selected_.erase(i);
                             } else {
                               selected_.insert(i);
                             }
                           });
                         }
                       },
                   .child = Row{.children = std::move(content)}};
  }

  // Both dialog buttons close with a value, "cancel" or "ok"; the result callback stores
  // result.value_or("none"), so a result without a value shows as "Dialog: none".
  void openDialog(bool barrierDismissible) {
    // The result callback checks this weak pointer before touching the state, so a result that
    // arrives after the state is gone does nothing; shared_from_this needs the state to be owned
    // by a shared_ptr, as createState makes it.
    std::weak_ptr<StateBase> weak = shared_from_this();
    view().showDialog(
        [](DialogHandle handle) {
          return Widget(AlertDialog{
              .title = Text{.text = "Clear session?", .style = {.size = 18}},
              .content = Text{.text = "The session holds records."},
              .actions = {Button{.style = ButtonStyle::text,
                                 .label = "Cancel",
                                 .onPressed = [handle] { handle.close("cancel"); }},
                          Button{.label = "OK", .onPressed = [handle] { handle.close("ok"); }}}});
        },
        {.barrierDismissible = barrierDismissible},
        [this, weak](DialogResult result) {
          if (weak.lock()) {
            setState([&] { dialogResult_ = result.value_or("none"); });
          }
        });
  }

  // Number of taps on "Press", shown by the first text.
  int presses_ = 0;
  // Whether rows show check boxes and taps on them toggle ticks.
  bool selecting_ = false;
  // Indices of ticked rows; a set, so a row is held at most once and size() is the count in the
  // header.
  std::set<std::int64_t> selected_;
  // The last dialog result, shown after "Dialog: ".
  std::string dialogResult_ = "none";
  // Owned by the state and handed to the field by address, so the typed digits outlive each
  // rebuild.
  TextController session_;
};

// make_shared is needed here because openDialog takes shared_from_this on the state.
std::shared_ptr<StateBase> TestScreen::createState() const {
  return std::make_shared<TestScreenState>();
}

}  // namespace
}  // namespace tessivar::ui

// Exported with C linkage so the engine can find it by this name; it hands EngineBinding::start a
// callback that builds the first screen and returns what start returns.
extern "C" __declspec(dllexport) int tessivar_app_main(const TsvEngineServices* services,
                                                       TsvAppHooks* hooks) {
  using tessivar::ui::EngineBinding;
  return EngineBinding::start(services, hooks, [](EngineBinding& binding) {
    const auto& arguments = binding.arguments();
    // Compares whole arguments, so only an exact "--open-dialog" or "--select" turns a flag on.
    auto given = [&](const char* argument) {
      return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    };
    binding.view().replaceScreen(
        tessivar::ui::TestScreen(given("--open-dialog"), given("--select")));
  });
}
