// A small application library for the Win32 renderer's tests, run by
// engine.dll like the real one: a button that changes a text, a dialog whose
// result is shown, a digits-only field and a list of 100,000 rows.
// Argument "--open-dialog" opens the dialog at start (for a screenshot).
#include <algorithm>
#include <memory>
#include <string>

#include "platform/engine/app_entry_api.h"
#include "platform/ui/widgets.h"
#include "platform/ui/win32/engine_binding.h"

namespace tessivar::ui {
namespace {

constexpr std::int64_t kRows = 100000;

class TestScreen final : public StatefulWidget {
 public:
  explicit TestScreen(bool openDialogAtStart) : openDialog(openDialogAtStart) {}
  std::shared_ptr<StateBase> createState() const override;
  bool openDialog;
};

class TestScreenState final : public State<TestScreen> {
 public:
  void initState() override {
    if (widget().openDialog) {
      view().addPostFrameCallback([this] { openDialog(); });
    }
  }

  Widget build(BuildContext&) override {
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
                                            .onPressed = [this] { openDialog(); }}},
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
                        .child = ListView{.rowCount = kRows,
                                          .rowHeight = 22,
                                          .buildRow =
                                              [frameStyle](std::int64_t i) {
                                                return Widget(
                                                    Text{.text = "Row " + std::to_string(i),
                                                         .style = frameStyle});
                                              }}},
                    Gap{.length = 6},
                    ProgressSpinner{.size = 24},
                }}}};
  }

 private:
  void openDialog() {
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
        {.barrierDismissible = false},
        [this, weak](DialogResult result) {
          if (weak.lock()) {
            setState([&] { dialogResult_ = result.value_or("none"); });
          }
        });
  }

  int presses_ = 0;
  std::string dialogResult_ = "none";
  TextController session_;
};

std::shared_ptr<StateBase> TestScreen::createState() const {
  return std::make_shared<TestScreenState>();
}

}  // namespace
}  // namespace tessivar::ui

extern "C" __declspec(dllexport) int tessivar_app_main(const TsvEngineServices* services,
                                                       TsvAppHooks* hooks) {
  using tessivar::ui::EngineBinding;
  return EngineBinding::start(services, hooks, [](EngineBinding& binding) {
    const auto& arguments = binding.arguments();
    const bool openDialog =
        std::find(arguments.begin(), arguments.end(), "--open-dialog") != arguments.end();
    binding.view().replaceScreen(tessivar::ui::TestScreen(openDialog));
  });
}
