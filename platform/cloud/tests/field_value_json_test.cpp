/*
 * Tests the conversion between Firestore REST values and FieldValue. A table of wire texts must
 * decode to the expected value and kind and survive an encode and decode round trip, and a second
 * table of malformed values must throw DecodeError. Further tests check the nesting depth limit in
 * both decodeValue and decodeFields, that a field error names the field, the text forms of
 * integers and NaN on encoding, and how a document's name, id, fields and times are read.
 */
#include "platform/cloud/field_value_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/cloud/document.h"

namespace tessivar::cloud {
namespace {

using nlohmann::json;

struct DecodeCase {
  const char* name;
  const char* wire;
  FieldValue expected;
};

// Lets gtest print a row by its name instead of its raw bytes; it is found through the row type's
// namespace.
void PrintTo(const DecodeCase& row, std::ostream* out) {
  *out << row.name;
}

class DecodeValue : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeValue, GivesTheKindOnTheWire) {
  const auto& c = GetParam();
  FieldValue decoded = decodeValue(json::parse(c.wire));
  EXPECT_EQ(decoded, c.expected) << c.wire;
  // Kinds are compared as well as values, so a real 12.0 or the text "12" cannot pass for the
  // integer 12.
  EXPECT_EQ(decoded.kindName(), c.expected.kindName());
}

TEST_P(DecodeValue, RoundTripsThroughEncode) {
  const auto& c = GetParam();
  // Encoding the expected value and decoding it again must give back the same value.
  EXPECT_EQ(decodeValue(encodeValue(c.expected)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeValue,
    testing::Values(
        DecodeCase{"Null", R"({"nullValue":null})", nullptr},
        DecodeCase{"Boolean", R"({"booleanValue":true})", true},
        DecodeCase{"Integer", R"({"integerValue":"123"})", std::int64_t{123}},
        DecodeCase{"NegativeInteger", R"({"integerValue":"-5"})", std::int64_t{-5}},
        DecodeCase{"IntegerMax", R"({"integerValue":"9223372036854775807"})",
                   std::numeric_limits<std::int64_t>::max()},
        DecodeCase{"IntegerMin", R"({"integerValue":"-9223372036854775808"})",
                   std::numeric_limits<std::int64_t>::min()},
        DecodeCase{"IntegerAsJsonNumber", R"({"integerValue":42})", std::int64_t{42}},
        DecodeCase{"RealTwelveIsNoInteger", R"({"doubleValue":12.0})", 12.0},
        DecodeCase{"TextTwelveIsNoInteger", R"({"stringValue":"12"})", "12"},
        DecodeCase{"Infinity", R"({"doubleValue":"Infinity"})",
                   std::numeric_limits<double>::infinity()},
        DecodeCase{"Timestamp", R"({"timestampValue":"2026-01-01T00:00:00Z"})",
                   Timestamp{"2026-01-01T00:00:00Z"}},
        DecodeCase{"Bytes", R"({"bytesValue":"AAE="})", Bytes{"AAE="}},
        DecodeCase{"Reference",
                   R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})",
                   Reference{"projects/p/databases/(default)/documents/a/b"}},
        DecodeCase{"GeoPoint", R"({"geoPointValue":{"latitude":1.5,"longitude":-2}})",
                   GeoPoint{1.5, -2}},
        DecodeCase{"Array",
                   R"({"arrayValue":{"values":[{"integerValue":"1"},{"stringValue":"x"}]}})",
                   FieldArray{std::int64_t{1}, "x"}},
        DecodeCase{"EmptyArray", R"({"arrayValue":{}})", FieldArray{}},
        DecodeCase{"Map", R"({"mapValue":{"fields":{"a":{"integerValue":"7"}}}})",
                   FieldMap{{"a", std::int64_t{7}}}},
        DecodeCase{"EmptyMap", R"({"mapValue":{}})", FieldMap{}}),
    [](const auto& row) { return std::string(row.param.name); });

struct RejectCase {
  const char* name;
  const char* wire;
};

void PrintTo(const RejectCase& row, std::ostream* out) {
  *out << row.name;
}

class RejectValue : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectValue, IsADecodeError) {
  EXPECT_THROW(decodeValue(json::parse(GetParam().wire)), DecodeError) << GetParam().wire;
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, RejectValue,
    testing::Values(RejectCase{"IntegerAboveRange", R"({"integerValue":"9223372036854775808"})"},
                    RejectCase{"IntegerBelowRange", R"({"integerValue":"-9223372036854775809"})"},
                    RejectCase{"UnsignedNumberAboveRange",
                               R"({"integerValue":18446744073709551615})"},
                    RejectCase{"IntegerWithFraction", R"({"integerValue":"12.0"})"},
                    RejectCase{"IntegerWithPlus", R"({"integerValue":"+12"})"},
                    RejectCase{"IntegerWithBlank", R"({"integerValue":" 12"})"},
                    RejectCase{"IntegerEmpty", R"({"integerValue":""})"},
                    RejectCase{"IntegerTrailingText", R"({"integerValue":"12abc"})"},
                    RejectCase{"IntegerAsBoolean", R"({"integerValue":true})"},
                    RejectCase{"DoubleAsText", R"({"doubleValue":"twelve"})"},
                    RejectCase{"BooleanAsText", R"({"booleanValue":"true"})"},
                    RejectCase{"UnknownTag", R"({"fooValue":1})"},
                    RejectCase{"TwoTags", R"({"integerValue":"1","stringValue":"1"})"},
                    RejectCase{"NoTag", R"({})"}, RejectCase{"NotAnObject", R"([1])"},
                    RejectCase{"BadElement", R"({"arrayValue":{"values":[{"integerValue":"x"}]}})"},
                    RejectCase{"MapFieldsNotObject", R"({"mapValue":{"fields":[]}})"}),
    [](const auto& row) { return std::string(row.param.name); });

// `levels` array or map values inside each other around a null.
std::string nested(int levels, bool maps) {
  // For example, nested(2, false) gives
  // {"arrayValue":{"values":[{"arrayValue":{"values":[{"nullValue":null}]}}]}}.
  std::string open = maps ? R"({"mapValue":{"fields":{"f":)" : R"({"arrayValue":{"values":[)";
  std::string close = maps ? "}}}" : "]}}";
  std::string text;
  for (int i = 0; i < levels; ++i)
    text += open;
  text += R"({"nullValue":null})";
  for (int i = 0; i < levels; ++i)
    text += close;
  return text;
}

// A server's answer nested 50,000 levels deep crashed the recursive decoder;
// the limit refuses it long before the stack runs out.
TEST(DecodeValue, RefusesValuesNestedPastTheLimit) {
  struct Row {
    const char* name;
    int levels;
    bool decodes;
  };
  // With `levels` wrappers around the null there are levels + 1 values from the outside in, so the
  // limit allows kMaxValueDepth values counting the innermost one, and one more level is refused.
  const Row rows[] = {{"AtTheLimit", kMaxValueDepth - 1, true},
                      {"OnePast", kMaxValueDepth, false},
                      {"FiftyThousand", 50000, false}};
  for (const Row& row : rows) {
    for (bool maps : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (maps ? " maps" : " arrays"));
      // Parsed from text: copying a JSON value that deep would recurse too.
      const json value = json::parse(nested(row.levels, maps));
      // The same nesting under a field "f", so the limit must also hold when decoding goes through
      // decodeFields.
      const json fields = json::parse(R"({"f":)" + nested(row.levels, maps) + "}");
      if (row.decodes) {
        EXPECT_NO_THROW(decodeValue(value));
        EXPECT_NO_THROW(decodeFields(fields));
      } else {
        EXPECT_THROW(decodeValue(value), DecodeError);
        EXPECT_THROW(decodeFields(fields), DecodeError);
      }
    }
  }
}

TEST(DecodeFields, NamesTheFieldThatFailed) {
  try {
    decodeFields(json::parse(R"({"bib":{"integerValue":"1x"}})"));
    FAIL() << "no error";
  } catch (const DecodeError& error) {
    // The message must contain the field name in double quotes.
    EXPECT_NE(std::string(error.what()).find("\"bib\""), std::string::npos) << error.what();
  }
}

TEST(EncodeValue, WritesIntegersAsDecimalText) {
  // Integers are written as decimal text and doubles as JSON numbers, so the kind survives the
  // trip.
  EXPECT_EQ(encodeValue(std::int64_t{-12}), json::parse(R"({"integerValue":"-12"})"));
  EXPECT_EQ(encodeValue(12.0), json::parse(R"({"doubleValue":12.0})"));
}

TEST(EncodeValue, WritesNaNAsText) {
  json encoded = encodeValue(std::numeric_limits<double>::quiet_NaN());
  // JSON has no NaN number, so NaN is written as text; it is checked with isnan because NaN never
  // compares equal to itself.
  EXPECT_EQ(encoded, json::parse(R"({"doubleValue":"NaN"})"));
  EXPECT_TRUE(std::isnan(*decodeValue(encoded).get<double>()));
}

TEST(DecodeDocument, TakesNameIdFieldsAndTimes) {
  Document document = decodeDocument(json::parse(R"({
    "name":"projects/p/databases/(default)/documents/timing_sessions/u/session_data_1/d7",
    "fields":{"bib":{"integerValue":"12"}},
    "createTime":"2026-01-01T00:00:00.000001Z","updateTime":"2026-01-01T00:00:01Z"})"));
  // The id is the last segment of the document name.
  EXPECT_EQ(document.id, "d7");
  EXPECT_EQ(document.fields, (FieldMap{{"bib", std::int64_t{12}}}));
  // Times are kept as the text that was sent, fractional seconds included.
  EXPECT_EQ(document.createTime, "2026-01-01T00:00:00.000001Z");
  EXPECT_EQ(document.updateTime, "2026-01-01T00:00:01Z");
}

TEST(DecodeDocument, WithoutFieldsHasAnEmptyMap) {
  Document document = decodeDocument(json::parse(R"({"name":"a/b"})"));
  EXPECT_TRUE(document.fields.empty());
}

TEST(DecodeDocument, RejectsMissingName) {
  EXPECT_THROW(decodeDocument(json::parse(R"({"fields":{}})")), DecodeError);
  // A missing name and a value that is not an object are both decode errors.
  EXPECT_THROW(decodeDocument(json::parse(R"("text")")), DecodeError);
}

}  // namespace
}  // namespace tessivar::cloud
