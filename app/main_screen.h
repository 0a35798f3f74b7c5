// The main screen: its state owns the session list, the feed and the timing
// link; this file also holds the CSV row of a record.
#pragma once

#include <optional>
#include <string>

#include "app/custom_class.h"

namespace tessivar::app {

// One CSV line of the export; none when msgCmd is not 0.
std::optional<std::string> convertDocToCsv(const TimeRecord& record);

}  // namespace tessivar::app
