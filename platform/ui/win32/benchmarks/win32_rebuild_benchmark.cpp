// Rebuild of a screen shaped like the main screen whose list holds 1,000 or
// 100,000 frames, through the Win32 renderer with real controls. Only the rows
// in view are built and the list view is owner-data, so both should cost
// about the same. Run by hand under Wine (xvfb-run ... wine64 this.exe);
// prints the time per rebuild and the ratio (target: under 1.5).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/runtime/message_loop_win32.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"
#include "platform/ui/win32/win32_renderer.h"

namespace tessivar::ui {
namespace {

constexpr int kRebuilds = 300;

class SessionScreenState;
SessionScreenState* shownState = nullptr;

class SessionScreen final : public StatefulWidget {
 public:
  explicit SessionScreen(std::int64_t rowCount) : rows(rowCount) {}
  std::shared_ptr<StateBase> createState() const override;
  std::int64_t rows;
};

class SessionScreenState final : public State<SessionScreen> {
 public:
  void initState() override { shownState = this; }
  void bump() {
    setState([&] { ++sent_; });
  }

  Widget build(BuildContext&) override {
    const TextStyle small{.size = 12};
    const TextStyle frame{.size = 12, .family = "RobotoMono", .height = 1.0};
    return Scaffold{
        .appBar = AppBar{.title = Text{.text = "Server : ON", .style = {.size = 18}}},
        .body = Column{
            .children = {
                Row{.children = {Text{.text = "Timing Session 12", .style = {.size = 16}},
                                 Button{
                                     .label = "Change", .labelStyle = small, .onPressed = [] {}}}},
                Row{.children = {Button{.label = "Start", .onPressed = [] {}},
                                 Button{.label = "Stop", .background = colors::kDeepOrange}}},
                Row{.children = {Text{.text = "Times in Session: " + std::to_string(widget().rows)},
                                 Spacer{},
                                 Text{.text = "Sent to Socket: " + std::to_string(sent_)}}},
                Box{.width = 320,
                    .height = 250,
                    .border = true,
                    .child = ListView{.rowCount = widget().rows,
                                      .rowHeight = 22,
                                      .buildRow =
                                          [frame, sent = sent_](std::int64_t i) {
                                            return Widget(Text{.text = "TN " + std::to_string(i) +
                                                                       " " + std::to_string(sent),
                                                               .style = frame});
                                          }}},
            }}};
  }

 private:
  int sent_ = 0;
};

std::shared_ptr<StateBase> SessionScreen::createState() const {
  return std::make_shared<SessionScreenState>();
}

// The renderer takes the view as its input before the view is made: the view
// reaches its renderer only in frames.
struct ShownScreen {
  ShownScreen(HWND parent, runtime::EventLoop& loop)
      : renderer(parent, view, [this] { ++frames; }), view(loop, renderer, {400, 600}) {}
  int frames = 0;
  Win32Renderer renderer;
  View view;
};

// Microseconds per rebuild of the screen with `rows` rows.
double timeRebuilds(HWND parent, std::int64_t rows) {
  runtime::MessageLoop loop;
  ShownScreen shown(parent, loop);
  auto nextFrame = [&] {
    const int before = shown.frames;
    loop.runUntil([&] { return shown.frames > before; }, std::chrono::seconds(30));
  };
  shown.view.replaceScreen(SessionScreen(rows));
  nextFrame();

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRebuilds; ++i) {
    shownState->bump();
    nextFrame();
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(spent).count() / kRebuilds;
}

}  // namespace
}  // namespace tessivar::ui

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"benchmark", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                420, 640, nullptr, nullptr, nullptr, nullptr);
  tessivar::ui::timeRebuilds(window, 1000);  // warm-up: fonts, classes, caches
  const double small = tessivar::ui::timeRebuilds(window, 1000);
  const double large = tessivar::ui::timeRebuilds(window, 100000);
  std::printf("rebuild, list of 1,000 rows:   %8.1f us\n", small);
  std::printf("rebuild, list of 100,000 rows: %8.1f us\n", large);
  std::printf("ratio 100,000 / 1,000: %.2f (target: under 1.5)\n", large / small);
  DestroyWindow(window);
  return 0;
}
