// The main screen's CSV export as text: the header, one row per framed
// record (the frame's fields separated by commas), and the file name rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/custom_class.h"

namespace tessivar::app {

// The first line of every export, line end included (30 bytes).
inline constexpr std::string_view kCsvHeader = "TN,Bib,Sqn,Chanel,time,days\t\r\n";

// One CSV line of the export; none when msgCmd is not 0.
std::optional<std::string> convertDocToCsv(const TimeRecord& record);

// The header, then the row of each record that has one, in list order.
std::string buildCsvText(const std::vector<SessionRecord>& records);

// The chosen path when it ends with ".csv" in any case, else the path with
// ".csv" appended.
std::string csvFilePath(std::string chosen);

}  // namespace tessivar::app
