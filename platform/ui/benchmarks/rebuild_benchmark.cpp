// Rebuild of a screen shaped like the main screen whose list holds 1,000 or
// 100,000 frames, through the headless renderer. The list builds only the
// rows in view, so the two should cost about the same; the ratio is printed
// at the end (target: under 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/testing/tester.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {
namespace {

// Holds a pointer to the frame list, so the list must outlive the screen; in BM_RebuildMainScreen
// it is a local that lives through the whole run.
class SessionScreen final : public StatefulWidget {
 public:
  explicit SessionScreen(const std::vector<std::string>* frameList) : frames(frameList) {}
  std::shared_ptr<StateBase> createState() const override;
  const std::vector<std::string>* frames;
};

class SessionScreenState final : public State<SessionScreen> {
 public:
  // Publishes the live state in a static so the benchmark can reach it after show; each new state
  // overwrites the previous one.
  void initState() override { current = this; }

  // Builds the whole screen each time. Only the two counter texts depend on data, through
  // frames.size() and sent.
  Widget build(BuildContext&) override {
    const auto& frames = *widget().frames;
    const TextStyle small{.size = 12};
    return Scaffold{
        .appBar = AppBar{.title = Text{.text = "Server : OFF", .style = {.size = 18}}},
        .body =
            Column{
                .children = {
                    Row{.children =
                            {Text{.text = "Timing Session 12", .style = {.size = 16}},
                             Button{.label = "Change", .labelStyle = small, .onPressed = [] {}}}},
                    Text{.text = "Local Server", .style = {.size = 20}},
                    Row{.children = {Button{.label = "Start", .onPressed = [] {}},
                                     Button{.label = "Stop", .background = colors::kDeepOrange}}},
                    Box{.width = 320,
                        .height = 30,
                        .child = Row{.children =
                                         {
                                             Text{.text = "Times in Session: " +
                                                          std::to_string(frames.size())},
                                             Spacer{},
                                             Text{.text =
                                                      "Sent to Socket: " + std::to_string(sent)},
                                         }}},
                    Box{.width = 320,
                        .height = 250,
                        .border = true,
                        .child =
                            Column{.children =
                                       {
                                           Button{.style = ButtonStyle::outlined,
                                                  .label = "Select Times to resend",
                                                  .labelStyle = small},
                                           Expanded{.child = ListView{.rowCount =
                                                                          static_cast<std::int64_t>(
                                                                              frames.size()),
                                                                      .rowHeight = 22,
                                                                      .buildRow =
                                                                          [&frames](std::int64_t i) {
                                                                            // The callback holds frames by reference and indexes
                                                                            // it only when the list asks for row i.
                                                                            return row(frames, i);
                                                                          }}},
                                       }}},
                    Align{.alignment = {1, 0},
                          .child = Button{.label = "Save to File",
                                          .labelStyle = small,
                                          .size = Size{80, 30},
                                          .onPressed = [] {}}},
                }}};
  }

  // Row i shows frames[i] in a fixed 260 by 12 box; i is taken to lie between 0 and rowCount - 1.
  static Widget row(const std::vector<std::string>& frames, std::int64_t i) {
    return TapArea{
        .onTap = [] {},
        .child = Row{
            .children = {
                Gap{20},
                Box{.width = 260,
                    .height = 12,
                    .child = Text{.text = frames[static_cast<std::size_t>(i)],
                                  .style = {.size = 12, .family = "RobotoMono", .height = 1.0}}},
            }}};
  }

  // Incremented once per iteration so each rebuilt tree differs from the last.
  int sent = 0;
  static inline SessionScreenState* current = nullptr;
};

std::shared_ptr<StateBase> SessionScreen::createState() const {
  return std::make_shared<SessionScreenState>();
}

// The benchmark argument is the number of frames in the list.
void BM_RebuildMainScreen(benchmark::State& state) {
  std::vector<std::string> frames;
  // Example: i = 1234 gives "TN  434 1234  1 12:34:56.78900 00005\t\r\n", since 100 + 1234 % 900 =
  // 434.
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    frames.push_back("TN  " + std::to_string(100 + i % 900) + " " + std::to_string(i % 10000) +
                     "  1 12:34:56.78900 00005\t\r\n");
  }
  // A 400 by 600 headless surface; show builds the first frame before timing starts.
  testing::Tester tester({400, 600});
  tester.show(SessionScreen(&frames));
  // Read right after show, so it is the state created for this screen.
  SessionScreenState* screen = SessionScreenState::current;
  for (auto _ : state) {
    // Each iteration marks the state dirty and pumps one frame, so the timing covers rebuild and
    // layout.
    screen->setState([&] { ++screen->sent; });
    tester.pump();
  }
  // Reports how many rows the list node built, so the 1,000 and 100,000 runs can be compared by
  // that count.
  state.counters["rowsBuilt"] =
      static_cast<double>(tester.node(tester.nth(NodeKind::list)).props.rowsBuilt);
}
BENCHMARK(BM_RebuildMainScreen)->Arg(1'000)->Arg(100'000);

// Keeps the console output and notes each run's time per iteration.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  // Stores each run's adjusted real time by name, then hands the runs to the console reporter
  // unchanged.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace tessivar::ui

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tessivar::ui::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys are the names the library gives, the benchmark name followed by a slash and the
  // argument.
  const auto small = reporter.times.find("BM_RebuildMainScreen/1000");
  const auto large = reporter.times.find("BM_RebuildMainScreen/100000");
  // Nothing is printed if either run is missing, for example when a filter skips one, or if the
  // small time is 0.
  if (small != reporter.times.end() && large != reporter.times.end() && small->second > 0) {
    std::printf("rebuild 100,000 rows / 1,000 rows: %.2f (target under 1.5)\n",
                large->second / small->second);
  }
  benchmark::Shutdown();
  // The exit code is 0 whatever the ratio is.
  return 0;
}
