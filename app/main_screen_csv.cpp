// The CSV row of the main screen's export.
#include "app/main_screen_csv.h"

namespace tessivar::app {

std::optional<std::string> convertDocToCsv(const TimeRecord& record) {
  return formatRecordLine(record, ',');
}

}  // namespace tessivar::app
