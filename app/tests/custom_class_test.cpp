/*
 * Checks how a `TimeRecord` turns into a protocol frame, a CSV row and a `SessionRecord`, and how
 * one is read from a cloud field map. One parameter table drives both formatters through the same
 * records, so the frame and the CSV row are held to the same fields, widths and day count.
 * Separate tests cover `fromMap` accepting the five integer fields and rejecting wrong types by
 * naming the field. Further tests cover the sign-only contract of `compareByTime` and the fixed
 * names of the session collections.
 */
#include "app/custom_class.h"

#include <gtest/gtest.h>

#include "app/main_screen_csv.h"

namespace tessivar::app {
namespace {

using cloud::FieldMap;
using cloud::FieldValue;

// Takes bib, inSqn, chN in that order but builds the aggregate as id, msgCmd, bib, chN, inSqn,
// time, so chN and inSqn swap places here. Every table row relies on this mapping. msgCmd defaults
// to 0, the value that yields a frame in the table below.
TimeRecord record(std::int64_t bib, std::int64_t inSqn, std::int64_t chN, std::int64_t time,
                  std::int64_t msgCmd = 0) {
  return TimeRecord{"doc", msgCmd, bib, chN, inSqn, time};
}

// One row of the format table. `frame` and `row` are nullopt when the record must produce neither.
// `name` becomes the test-name suffix through the instantiation's name generator.
struct FormatCase {
  const char* name;
  TimeRecord record;
  std::optional<std::string> frame;
  std::optional<std::string> row;
};

class RecordFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(RecordFormats, FrameAndCsvRowMatchByteForByte) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(SessionRecord::convertRecordToCorvaneProtocol(c.record), c.frame);
  EXPECT_EQ(convertDocToCsv(c.record), c.row);
}

// The constructor must store the same frame the static converter returns and set `toSend` exactly
// when there is one, while keeping the record unchanged.
TEST_P(RecordFormats, NewSessionRecordIsMarkedExactlyWhenItHasAFrame) {
  const FormatCase& c = GetParam();
  SessionRecord entry(c.record);
  EXPECT_EQ(entry.corvaneFrame, c.frame);
  EXPECT_EQ(entry.toSend, c.frame.has_value());
  EXPECT_EQ(entry.timeRecord, c.record);
}

// Times are in ticks of 1/10000 s, 864'000'000 per day. For example, 452'967'890 is 45296.789 s,
// which prints as 12:34:56.7890 followed by a literal 0, with 0 whole days. Adding 3 days
// (2'592'000'000) gives the same clock and 00003. Bib is padded to width 4, inSqn to 4 and chN to
// 2, days are zero-padded to 5, and wider values overflow the width instead of being cut. The
// negative cases pin the exact output the arithmetic gives today. In this table only msgCmd 0
// produces a frame.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordFormats,
    testing::Values(FormatCase{"plain", record(12, 5, 1, 452'967'890),
                               "TN   12    5  1 12:34:56.78900 00000\t\r\n",
                               "TN,  12,   5, 1,12:34:56.78900,00000\t\r\n"},
                    FormatCase{"three_days_later", record(12, 5, 1, 3'044'967'890),
                               "TN   12    5  1 12:34:56.78900 00003\t\r\n",
                               "TN,  12,   5, 1,12:34:56.78900,00003\t\r\n"},
                    FormatCase{"all_zero", record(0, 0, 0, 0),
                               "TN    0    0  0 00:00:00.00000 00000\t\r\n",
                               "TN,   0,   0, 0,00:00:00.00000,00000\t\r\n"},
                    FormatCase{"last_tick_of_day", record(1, 1, 1, 863'999'999),
                               "TN    1    1  1 23:59:59.99990 00000\t\r\n",
                               "TN,   1,   1, 1,23:59:59.99990,00000\t\r\n"},
                    FormatCase{"day_rollover", record(1, 1, 1, 864'000'000),
                               "TN    1    1  1 00:00:00.00000 00001\t\r\n",
                               "TN,   1,   1, 1,00:00:00.00000,00001\t\r\n"},
                    FormatCase{"wide_values_are_not_cut",
                               record(12345, 99999, 123, 123'456LL * 864'000'000LL),
                               "TN 12345 99999 123 00:00:00.00000 123456\t\r\n",
                               "TN,12345,99999,123,00:00:00.00000,123456\t\r\n"},
                    FormatCase{"negative_bib", record(-5, 1, 1, 0),
                               "TN   -5    1  1 00:00:00.00000 00000\t\r\n",
                               "TN,  -5,   1, 1,00:00:00.00000,00000\t\r\n"},
                    FormatCase{"time_minus_one", record(1, 1, 1, -1),
                               "TN    1    1  1 00:00:00.99990 00000\t\r\n",
                               "TN,   1,   1, 1,00:00:00.99990,00000\t\r\n"},
                    FormatCase{"time_minus_one_second", record(1, 1, 1, -10'000),
                               "TN    1    1  1 00:00:59.00000 00000\t\r\n",
                               "TN,   1,   1, 1,00:00:59.00000,00000\t\r\n"},
                    FormatCase{"time_minus_one_day", record(1, 1, 1, -864'000'000),
                               "TN    1    1  1 00:00:00.00000 000-1\t\r\n",
                               "TN,   1,   1, 1,00:00:00.00000,000-1\t\r\n"},
                    FormatCase{"msgCmd_one_has_no_frame", record(12, 5, 1, 452'967'890, 1),
                               std::nullopt, std::nullopt},
                    FormatCase{"msgCmd_negative_has_no_frame", record(12, 5, 1, 452'967'890, -1),
                               std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<FormatCase>& p) { return p.param.name; });

// Counted by field: "TN" 2, " 12345" 6, " 99999" 6, " 123" 4, space plus 14-character clock 15, "
// 123456" 7, and "\t\r\n" 3, which totals 43.
TEST(RecordFormats, WideValuesFrameIs43Characters) {
  auto frame = SessionRecord::convertRecordToCorvaneProtocol(
      record(12345, 99999, 123, 123'456LL * 864'000'000LL));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 43u);
}

// With every field at or below its width, the total is 2 + 5 + 5 + 3 + 15 + 6 + 3 = 39, the fixed
// frame size.
TEST(RecordFormats, FittingFrameIs39Characters) {
  auto frame = SessionRecord::convertRecordToCorvaneProtocol(record(12, 5, 1, 452'967'890));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 39u);
}

// A map that `fromMap` accepts, and the base that each rejection case alters one key of.
FieldMap validDocument() {
  return FieldMap{{"msgCmd", 0}, {"bib", 12}, {"chN", 1}, {"inSqn", 5}, {"time", 452'967'890}};
}

// Extra keys of other kinds, text and a timestamp, must not disturb parsing. The id comes from the
// first argument, not from the map.
TEST(TimeRecordFromMap, ReadsTheFiveIntegersAndIgnoresOtherFields) {
  FieldMap data = validDocument();
  data["comment"] = "extra";
  data["when"] = cloud::Timestamp{"2026-01-01T00:00:00Z"};
  TimeRecord r = TimeRecord::fromMap("abc", data);
  EXPECT_EQ(r, (TimeRecord{"abc", 0, 12, 1, 5, 452'967'890}));
}

// A `std::nullopt` value means the key is erased rather than overwritten. That is how the
// missing-field case is expressed.
struct RejectCase {
  const char* name;
  const char* key;
  std::optional<FieldValue> value;  // none: the key is removed
};

class TimeRecordFromMapRejects : public testing::TestWithParam<RejectCase> {};

// Only `TypeError` counts. Any other exception escapes the catch and fails the test. `FAIL()`
// fires if `fromMap` returns normally.
TEST_P(TimeRecordFromMapRejects, WithATypeErrorNamingTheField) {
  const RejectCase& c = GetParam();
  FieldMap data = validDocument();
  if (c.value) {
    data[c.key] = *c.value;
  } else {
    data.erase(c.key);
  }
  try {
    TimeRecord::fromMap("abc", data);
    FAIL() << "no error";
  } catch (const TypeError& error) {
    EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
  }
}

// Each case swaps one integer for a value of another kind: real 12.0, text "12", null, bool or
// nested map. Any of them must be refused, even when the value looks numerically right.
INSTANTIATE_TEST_SUITE_P(Table, TimeRecordFromMapRejects,
                         testing::Values(RejectCase{"missing_time", "time", std::nullopt},
                                         RejectCase{"bib_real", "bib", FieldValue(12.0)},
                                         RejectCase{"bib_text", "bib", FieldValue("12")},
                                         RejectCase{"msgCmd_null", "msgCmd", FieldValue(nullptr)},
                                         RejectCase{"chN_bool", "chN", FieldValue(true)},
                                         RejectCase{"inSqn_map", "inSqn",
                                                    FieldValue(FieldMap{{"v", 1}})}),
                         [](const testing::TestParamInfo<RejectCase>& p) { return p.param.name; });

// With both "bib" and "time" wrong, the error must name "bib" in double quotes. So parsing stops
// at the first failure instead of collecting all of them.
TEST(TimeRecordFromMap, TheFirstBadKeyInOrderIsTheOneReported) {
  FieldMap data = validDocument();
  data["time"] = "late";
  data["bib"] = 1.5;
  try {
    TimeRecord::fromMap("abc", data);
    FAIL() << "no error";
  } catch (const TypeError& error) {
    EXPECT_NE(std::string(error.what()).find("\"bib\""), std::string::npos) << error.what();
  }
}

// Only the sign of the result is checked. Records with equal time compare as 0 whatever their
// other fields hold.
TEST(CompareByTime, OrdersByAscendingTime) {
  EXPECT_LT(compareByTime(record(1, 1, 1, 10), record(1, 1, 1, 20)), 0);
  EXPECT_GT(compareByTime(record(1, 1, 1, 20), record(1, 1, 1, 10)), 0);
  EXPECT_EQ(compareByTime(record(1, 1, 1, 10), record(9, 9, 9, 10)), 0);
  // No overflow for values far apart.
  EXPECT_LT(compareByTime(record(1, 1, 1, INT64_MIN), record(1, 1, 1, INT64_MAX)), 0);
}

// The number is written in plain decimal, so session 12 entered as "0012" and session 0 both map
// to a single collection id each.
TEST(CloudLayout, SessionCollectionIsNamedByTheNumberWithoutLeadingZeros) {
  EXPECT_EQ(kSessionsCollection, "timing_sessions");
  EXPECT_EQ(sessionCollectionId(12), "session_data_12");
  EXPECT_EQ(sessionCollectionId(0), "session_data_0");
}

}  // namespace
}  // namespace tessivar::app
