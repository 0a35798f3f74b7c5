// The record model: one timing record as read from the cloud, one entry of the
// session list with its Corvane frame, their time order and where a session's
// records live in the cloud database.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/cloud/field_value.h"

namespace tessivar::app {

// Raised by TimeRecord::fromMap for a missing or non-integer field.
class TypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct TimeRecord {
  std::string id;
  std::int64_t msgCmd = 0;
  std::int64_t bib = 0;
  std::int64_t chN = 0;
  std::int64_t inSqn = 0;
  std::int64_t time = 0;  // ten-thousandths of a second since the start of day 0

  // Reads "msgCmd", "bib", "chN", "inSqn" and "time" in that order; the first
  // one that is missing or not an integer raises TypeError. Other keys are
  // ignored.
  static TimeRecord fromMap(std::string id, const cloud::FieldMap& data);

  bool operator==(const TimeRecord&) const = default;
};

class SessionRecord {
 public:
  explicit SessionRecord(TimeRecord record);

  // The record's frame, or none when msgCmd is not 0 or the text cannot be
  // built.
  static std::optional<std::string> convertRecordToCorvaneProtocol(const TimeRecord& record);

  TimeRecord timeRecord;
  std::optional<std::string> corvaneFrame;
  bool toSend = true;
};

// Negative, 0 or positive as a's time is smaller than, equal to or greater
// than b's.
int compareByTime(const TimeRecord& a, const TimeRecord& b);

// The seventeen pieces shared by the frame and the CSV row; `separator` is the
// blank of the frame or the comma of the row. None when msgCmd is not 0.
std::optional<std::string> formatRecordLine(const TimeRecord& record, char separator);

// Cloud layout: timing_sessions / {user id} / session_data_{number} / {record}.
inline constexpr std::string_view kSessionsCollection = "timing_sessions";
std::string sessionCollectionId(std::int64_t sessionNumber);

}  // namespace tessivar::app
