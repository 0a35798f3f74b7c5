// The main screen's CSV export as text.
#include "app/main_screen_csv.h"

#include <algorithm>
#include <cctype>

namespace tessivar::app {

// The shared line formatter with a comma as separator; it decides when a record has no line.
std::optional<std::string> convertDocToCsv(const TimeRecord& record) {
  return formatRecordLine(record, ',');
}

// An empty list gives the header alone; records without a row leave no blank line.
std::string buildCsvText(const std::vector<SessionRecord>& records) {
  std::string text(kCsvHeader);
  for (const SessionRecord& record : records) {
    if (auto row = convertDocToCsv(record.timeRecord)) {
      text += *row;
    }
  }
  return text;
}

// Only the last four characters are compared, lowered: "times.CSV" stays as it is, while "times"
// and "a.cs" become "times.csv" and "a.cs.csv".
std::string csvFilePath(std::string chosen) {
  constexpr std::string_view kSuffix = ".csv";
  const bool hasSuffix = chosen.size() >= kSuffix.size() &&
                         std::equal(kSuffix.begin(), kSuffix.end(), chosen.end() - kSuffix.size(),
                                    [](char suffix, char c) {
                                      return suffix == std::tolower(static_cast<unsigned char>(c));
                                    });
  if (!hasSuffix) {
    chosen += kSuffix;
  }
  return chosen;
}

}  // namespace tessivar::app
