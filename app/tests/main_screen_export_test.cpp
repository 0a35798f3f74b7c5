// The CSV export through the main screen: the save dialog's options, the
// file name rule and the file's bytes, with a fake save dialog and real files
// in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/main_screen_csv.h"
#include "app/tests/main_screen_test_support.h"
#include "platform/plugins/file_selector/file_selector.h"
#include "platform/runtime/tests/scratch_folder.h"

namespace tessivar::app {
namespace {

namespace fs = std::filesystem;
using plugins::DocumentChangeType;
using testing::change;
using testing::recordData;

using runtime::testing::contentOf;
using runtime::testing::utf8Of;

// Builds the expected CSV row with msgCmd 0 so a row exists. Dereferencing assumes that.
std::string rowOf(std::int64_t bib, std::int64_t inSqn, std::int64_t chN, std::int64_t time) {
  return *convertDocToCsv(TimeRecord{"", 0, bib, chN, inSqn, time});
}

// Keeps each request and the continuation of the latest, for the test to
// answer when it likes.
class FakeSaveDialog final : public plugins::FileSelectorPlatform {
 public:
  struct Seen {
    std::vector<plugins::SaveRequest> requests;
    plugins::SaveLocationHandler answer;
  };
  // `seen` belongs to the fixture and must outlive this instance.
  explicit FakeSaveDialog(Seen* seen) : seen_(seen) {}
  void getSaveLocation(const plugins::SaveRequest& request, plugins::SaveLocationHandler onResult,
                       plugins::ErrorHandler) override {
    seen_->requests.push_back(request);
    seen_->answer = std::move(onResult);
  }

 private:
  Seen* seen_;
};

// Runs the main screen against the fake save dialog with session 12. Port 0 in the endpoint leaves
// the choice of port open. `ObservedMainScreen` writes its state into `state`, which `SetUp`
// requires.
class MainScreenExport : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetGlobals();
    sessionNumber = 12;
    plugins::FileSelectorPlatform::setInstance(std::make_unique<FakeSaveDialog>(&dialog_));
    tester.show(
        ui::Widget::make<testing::ObservedMainScreen>(LinkEndpoint{"127.0.0.1", 0}, &state));
    ASSERT_TRUE(state);
  }
  // The installed fake points at `dialog_`, which dies with the fixture. It is removed before the
  // globals are reset so no later test can reach it.
  void TearDown() override {
    plugins::FileSelectorPlatform::setInstance(nullptr);
    testing::resetGlobals();
  }

  // Feeds a snapshot straight into the state, skipping the cloud. `pump` lets the list and its
  // counters rebuild.
  void add(std::vector<plugins::DocumentChange> changes) {
    state->onSessionSnapshot(plugins::ChangeSnapshot{std::move(changes)});
    tester.pump();
  }
  // Presses "Save to File" and answers the dialog with `chosen`.
  void pressSaveAndChoose(const std::optional<std::string>& chosen) {
    tester.tapButton("Save to File");
    ASSERT_TRUE(dialog_.answer);
    // The handler is taken out before it is called, so `dialog_.answer` is empty again and the
    // next press must open a new dialog.
    auto answer = std::exchange(dialog_.answer, nullptr);
    answer(chosen);
  }
  // The file is written after the dialog answers, not inside the call, so its appearance is polled
  // for.
  std::string waitForFile(const fs::path& path) {
    EXPECT_TRUE(tester.waitUntil([&] { return fs::exists(path); })) << path;
    return contentOf(path);
  }
  // Sorted names, so the comparison does not depend on the order of directory entries.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(utf8Of(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Waits the full 200 ms with a condition that never holds, giving pending work the chance to run
  // before asserting that nothing happened.
  void settle() {
    tester.waitUntil([] { return false; }, std::chrono::milliseconds(200));
  }

  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 600}};
  FakeSaveDialog::Seen dialog_;
  runtime::testing::ScratchFolder scratch_;
  // Declared after `scratch_`, so the folder exists when this member is initialised. Reordering
  // the members would read an unbuilt object.
  const fs::path folder_ = scratch_.path();
  std::shared_ptr<MainScreenState> state;
};

// Records with msgCmd 2 and 1 have no frame, so the file is the header alone: 27 characters plus
// "\t\r\n", 30 bytes.
TEST_F(MainScreenExport, RecordsWithoutAFrameGiveTheHeaderAloneAndTheDialogAsksForCsv) {
  add({change(DocumentChangeType::added, "a", recordData(1, 1, 1, 100, 2)),
       change(DocumentChangeType::added, "b", recordData(2, 2, 1, 200, 1))});
  pressSaveAndChoose(utf8Of(folder_ / "times.csv"));
  const std::string content = waitForFile(folder_ / "times.csv");
  EXPECT_EQ(content, "TN,Bib,Sqn,Chanel,time,days\t\r\n");
  EXPECT_EQ(content.size(), 30u);

  // The request offers one type group, CSV files with extension "csv", and no suggested name,
  // start folder or button text.
  const plugins::SaveRequest expected{.acceptedTypeGroups = {{"CSV files", {"csv"}}},
                                      .suggestedName = "",
                                      .initialDirectory = std::nullopt,
                                      .confirmButtonText = std::nullopt};
  EXPECT_EQ(dialog_.requests, std::vector<plugins::SaveRequest>{expected});
}

// Record b has msgCmd 5 and gives no row. Rows follow list order, 900 before 500, and are not
// re-sorted by time.
TEST_F(MainScreenExport, RowsOnlyForFramedRecordsInListOrderWithNoGaps) {
  add({change(DocumentChangeType::added, "a", recordData(7, 3, 1, 900)),
       change(DocumentChangeType::added, "b", recordData(8, 4, 2, 100, 5)),
       change(DocumentChangeType::added, "c", recordData(9, 1, 1, 500))});
  pressSaveAndChoose(utf8Of(folder_ / "times.csv"));
  EXPECT_EQ(waitForFile(folder_ / "times.csv"),
            std::string(kCsvHeader) + rowOf(7, 3, 1, 900) + rowOf(9, 1, 1, 500));
  // The export reads the list without changing it. The first record keeps `toSend` set.
  EXPECT_EQ(state->sessionRecords.size(), 3u) << "the export changes nothing";
  EXPECT_TRUE(state->sessionRecords[0].toSend);
}

// The list is copied at the press. Changes made while the dialog is open reach only a later
// export. The answer is called directly because the press already happened.
TEST_F(MainScreenExport, TheFileHoldsTheListAsItWasWhenSaveWasPressed) {
  add({change(DocumentChangeType::added, "a", recordData(1, 1, 1, 100))});
  tester.tapButton("Save to File");
  // While the dialog is open the feed adds, changes and removes records.
  add({change(DocumentChangeType::added, "b", recordData(2, 2, 1, 200)),
       change(DocumentChangeType::modified, "a", recordData(1, 1, 1, 111))});
  dialog_.answer(utf8Of(folder_ / "first.csv"));
  EXPECT_EQ(waitForFile(folder_ / "first.csv"), std::string(kCsvHeader) + rowOf(1, 1, 1, 100));

  // A second press takes the list as it is then.
  pressSaveAndChoose(utf8Of(folder_ / "second.csv"));
  EXPECT_EQ(waitForFile(folder_ / "second.csv"),
            std::string(kCsvHeader) + rowOf(1, 1, 1, 111) + rowOf(2, 2, 1, 200));
}

// A nullopt answer is a cancel: no file and no message.
TEST_F(MainScreenExport, CancelWritesNothing) {
  add({change(DocumentChangeType::added, "a", recordData(1, 1, 1, 100))});
  pressSaveAndChoose(std::nullopt);
  settle();
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(tester.message().has_value());
}

struct SuffixCase {
  const char* name;
  const char* chosen;
  const char* written;
};

class CsvSuffix : public MainScreenExport, public ::testing::WithParamInterface<SuffixCase> {};

// The old 5000-byte file exists from the start, so `waitForFile` would return at once. The test
// polls for the exact new content instead.
TEST_P(CsvSuffix, TheChosenNameGetsCsvUnlessItEndsSoInAnyCase) {
  // An older file of the final name is replaced whole.
  { std::ofstream(folder_ / GetParam().written, std::ios::binary) << std::string(5000, 'x'); }
  add({change(DocumentChangeType::added, "a", recordData(1, 1, 1, 100))});
  pressSaveAndChoose(utf8Of(folder_ / GetParam().chosen));
  EXPECT_TRUE(tester.waitUntil([&] {
    return contentOf(folder_ / GetParam().written) == std::string(kCsvHeader) + rowOf(1, 1, 1, 100);
  }));
  // A single entry shows the export leaves no other file beside the one written.
  EXPECT_EQ(entries(), std::vector<std::string>{GetParam().written});
}

// A ".csv" ending in any letter case is kept as chosen. Every other name gets ".csv" appended,
// even after another extension.
INSTANTIATE_TEST_SUITE_P(Names, CsvSuffix,
                         ::testing::Values(SuffixCase{"LowerCase", "times.csv", "times.csv"},
                                           SuffixCase{"UpperCase", "times.CSV", "times.CSV"},
                                           SuffixCase{"MixedCase", "times.cSv", "times.cSv"},
                                           SuffixCase{"OtherExtension", "times.txt",
                                                      "times.txt.csv"},
                                           SuffixCase{"NoExtension", "Times", "Times.csv"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Checks `csvFilePath` alone. An empty name becomes ".csv", a name that is just ".csv" or ".CSV"
// stays, near misses like "acsv" or ".cs" gain the suffix, and backslashes and accented letters
// pass through unchanged.
TEST(CsvFilePath, ShortPathsAndNearMissesGetTheSuffix) {
  struct Case {
    const char* chosen;
    const char* path;
  };
  for (const Case& c :
       {Case{"", ".csv"}, Case{"a", "a.csv"}, Case{"CSV", "CSV.csv"}, Case{"csv", "csv.csv"},
        Case{".cs", ".cs.csv"}, Case{".csv", ".csv"}, Case{".CSV", ".CSV"},
        Case{"a.csvx", "a.csvx.csv"}, Case{"acsv", "acsv.csv"},
        Case{"C:\\Timing\\Résultats", "C:\\Timing\\Résultats.csv"}}) {
    EXPECT_EQ(csvFilePath(c.chosen), c.path) << c.chosen;
  }
}

}  // namespace
}  // namespace tessivar::app
