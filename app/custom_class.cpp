/*
 * Builds the record model. fromMap reads a record's five integer fields from a cloud field map,
 * and each session entry derives its frame once, at construction. formatRecordLine builds the line
 * shared by frame and CSV row: it splits the time in ten-thousandths into a fraction, seconds,
 * minutes, hours and days, and pads each piece to a fixed width. A record whose msgCmd is not 0,
 * or whose text cannot be allocated, yields no line.
 */
#include "app/custom_class.h"

#include <array>
#include <new>

namespace tessivar::app {

namespace {

constexpr std::array<const char*, 5> kRecordFields = {"msgCmd", "bib", "chN", "inSqn", "time"};

// Accepts only the integer kind. Any other kind, or a missing key, throws TypeError naming the
// key.
std::int64_t readInteger(const cloud::FieldMap& data, const char* key) {
  auto found = data.find(key);
  if (found == data.end()) {
    throw TypeError(std::string("field \"") + key + "\" is missing");
  }
  if (const auto* value = found->second.get<std::int64_t>()) {
    return *value;
  }
  throw TypeError(std::string("field \"") + key + "\" is a " +
                  std::string(found->second.kindName()) + ", not an integer");
}

// Remainder in [0, divisor) also for a negative dividend.
std::int64_t floorMod(std::int64_t value, std::int64_t divisor) {
  // % truncates toward zero, so -1 % 10,000 is -1. Adding the divisor gives 9,999.
  std::int64_t r = value % divisor;
  return r < 0 ? r + divisor : r;
}

// Pads on the left only; a value wider than `width` is not cut, so bib 12345 takes five
// characters.
void appendFilled(std::string& out, std::int64_t value, std::size_t width, char fill) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) {
    out.append(width - digits.size(), fill);
  }
  out += digits;
}

}  // namespace

TimeRecord TimeRecord::fromMap(std::string id, const cloud::FieldMap& data) {
  TimeRecord record;
  record.id = std::move(id);
  // Listed in kRecordFields' order, so the fields are read in that order and the first bad one
  // stops the loop.
  std::int64_t* targets[] = {&record.msgCmd, &record.bib, &record.chN, &record.inSqn, &record.time};
  for (std::size_t i = 0; i < kRecordFields.size(); ++i) {
    *targets[i] = readInteger(data, kRecordFields[i]);
  }
  return record;
}

// Members initialise in declaration order. corvaneFrame reads the already moved-in timeRecord,
// never the moved-from parameter, and toSend is set only for records that have a frame.
SessionRecord::SessionRecord(TimeRecord record)
    : timeRecord(std::move(record)),
      corvaneFrame(convertRecordToCorvaneProtocol(timeRecord)),
      toSend(corvaneFrame.has_value()) {}

std::optional<std::string> SessionRecord::convertRecordToCorvaneProtocol(const TimeRecord& record) {
  return formatRecordLine(record, ' ');
}

int compareByTime(const TimeRecord& a, const TimeRecord& b) {
  return a.time < b.time ? -1 : (a.time > b.time ? 1 : 0);
}

std::optional<std::string> formatRecordLine(const TimeRecord& record, char separator) {
  if (record.msgCmd != 0) {
    return std::nullopt;
  }
  // Truncating division down the chain, non-negative remainder at each step:
  // -1 reads as day 0, 00:00:00.9999 and -864,000,000 as day "-1".
  const std::int64_t t = record.time;
  // For t = 452,967,890 this gives fraction 7,890, s 45,296, m 754, h 12 and days 0, which formats
  // as 12:34:56.78900.
  const std::int64_t fraction = floorMod(t, 10'000);
  const std::int64_t s = t / 10'000;
  const std::int64_t m = s / 60;
  const std::int64_t h = m / 60;
  const std::int64_t days = h / 24;
  try {
    std::string line;
    line.reserve(48);
    line += "TN";
    line += separator;
    appendFilled(line, record.bib, 4, ' ');
    line += separator;
    appendFilled(line, record.inSqn, 4, ' ');
    line += separator;
    appendFilled(line, record.chN, 2, ' ');
    line += separator;
    appendFilled(line, floorMod(h, 24), 2, '0');
    line += ':';
    appendFilled(line, floorMod(m, 60), 2, '0');
    line += ':';
    appendFilled(line, floorMod(s, 60), 2, '0');
    line += '.';
    appendFilled(line, fraction, 4, '0');
    // Appending a fixed '0' after the four ten-thousandths digits makes the fraction five digits.
    line += '0';
    line += separator;
    appendFilled(line, days, 5, '0');
    line += "\t\r\n";
    return line;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string sessionCollectionId(std::int64_t sessionNumber) {
  return "session_data_" + std::to_string(sessionNumber);
}

}  // namespace tessivar::app
