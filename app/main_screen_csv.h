// The CSV row of the main screen's export: the frame's fields separated by
// commas.
#pragma once

#include <optional>
#include <string>

#include "app/custom_class.h"

namespace tessivar::app {

// One CSV line of the export; none when msgCmd is not 0.
std::optional<std::string> convertDocToCsv(const TimeRecord& record);

}  // namespace tessivar::app
