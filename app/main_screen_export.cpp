// The CSV export: the text of the session list as it stands when "Save to
// File" is pressed, the save dialog, and the write.
#include <cstdint>
#include <vector>

#include "app/main_screen.h"
#include "app/main_screen_csv.h"
#include "platform/plugins/file_selector/file_selector.h"
#include "platform/runtime/file_writer.h"

namespace tessivar::app {

void MainScreenState::onSaveToFilePressed() {
  saveToFile();
}

void MainScreenState::saveToFile() {
  // Complete before the dialog opens: what the feed changes meanwhile is not
  // in the file.
  std::string text = buildCsvText(sessionRecords);
  if (!fileWriter_) {
    fileWriter_ = std::make_shared<runtime::FileWriter>(view().loop());
  }
  const plugins::SaveRequest request{.acceptedTypeGroups = {{"CSV files", {"csv"}}},
                                     .suggestedName = "",
                                     .initialDirectory = std::nullopt,
                                     .confirmButtonText = std::nullopt};
  // Neither a failed dialog nor a failed write is reported; the writer stays
  // until its write is done, also when the screen is left meanwhile.
  plugins::getSaveLocation(
      request, [writer = fileWriter_, text = std::move(text)](std::optional<std::string> path) {
        if (!path) {
          return;  // cancelled
        }
        writer->write(csvFilePath(std::move(*path)),
                      std::vector<std::uint8_t>(text.begin(), text.end()),
                      [writer](std::optional<runtime::Error>) {});
      });
}

}  // namespace tessivar::app
