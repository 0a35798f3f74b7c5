#include "app/main_screen.h"

namespace tessivar::app {

std::optional<std::string> convertDocToCsv(const TimeRecord& record) {
  return formatRecordLine(record, ',');
}

}  // namespace tessivar::app
