/*
 * Checks the parsing of resend-request chunks against tables of bytes and expected results. The
 * first table feeds whole chunks to parseResendRequest and expects either both numbers or no
 * request at all. The second table feeds one field of any length to parseRequestField and checks
 * the signed 64-bit limits in decimal and hexadecimal. Each case's name also becomes its test
 * name.
 */
#include "app/resend_request.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tessivar::app {
namespace {

// Views the string's bytes as an unsigned byte span without copying, so the string must outlive
// the call; each string here lives for the whole test.
std::optional<ResendRequest> parse(const std::string& bytes) {
  return parseResendRequest(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// One row of the chunk table: the raw chunk and the two numbers it should yield.
struct RequestCase {
  const char* name;
  std::string chunk;
  std::optional<std::int64_t> inSqn;  // none: the chunk is ignored
  // Read only when inSqn holds a value, so the rows that are ignored leave it at zero.
  std::int64_t chN = 0;
};

class ResendRequestTable : public testing::TestWithParam<RequestCase> {};

TEST_P(ResendRequestTable, Parses) {
  const RequestCase& c = GetParam();
  auto request = parse(c.chunk);
  // Presence must match first, so that the dereference of c.inSqn below only happens when a value
  // was expected.
  ASSERT_EQ(request.has_value(), c.inSqn.has_value());
  if (request) {
    EXPECT_EQ(request->inSqn, *c.inSqn);
    EXPECT_EQ(request->chN, c.chN);
  }
}

// The cases expect a 14-byte chunk: "#RT" and a blank, a 4-byte inSqn field, one byte that may
// hold anything, a 2-byte chN field, then tab, CR and LF. Bytes past the fourteenth are not read,
// and the 13-byte chunk without the tab is ignored. Fields allow blanks around the number, a sign
// directly before the digits, leading zeros and a 0x or 0X prefix. The bytes 0xA0 and 0x85 count
// as white space. The literal is split after "\x85" because a hex escape would otherwise also take
// in the following "1". The names must be valid gtest names, so they use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ResendRequestTable,
    testing::Values(
        RequestCase{"blank_padded_14_bytes", "#RT   12  1\t\r\n", 12, 1},
        RequestCase{"crlf_only_13_bytes_ignored", "#RT   12  1\r\n", std::nullopt},
        RequestCase{"leading_zeros", "#RT 0012 01\t\r\n", 12, 1},
        RequestCase{"plus_sign", "#RT +012 01\t\r\n", 12, 1},
        RequestCase{"hexadecimal", "#RT 0x0C 01\t\r\n", 12, 1},
        RequestCase{"hexadecimal_upper", "#RT 0X0c 01\t\r\n", 12, 1},
        RequestCase{"negative", "#RT -001 01\t\r\n", -1, 1},
        RequestCase{"four_blanks_ignored", "#RT      01\t\r\n", std::nullopt},
        RequestCase{"letter_among_digits_ignored", "#RT 00a2 01\t\r\n", std::nullopt},
        RequestCase{"sign_alone_ignored", "#RT    - 01\t\r\n", std::nullopt},
        RequestCase{"blank_between_sign_and_digits_ignored", "#RT - 12 01\t\r\n", std::nullopt},
        RequestCase{"hex_does_not_fit_the_channel", "#RT 0012 0x\t\r\n", std::nullopt},
        RequestCase{"byte_nine_is_anything", "#RT 0012X01\t\r\n", 12, 1},
        RequestCase{"tab_and_nbsp_are_white_space",
                    "#RT \t12\xA0 \x85"
                    "1\t\r\n",
                    12, 1},
        RequestCase{"wrong_prefix_ignored", "#rt 0012 01\t\r\n", std::nullopt},
        RequestCase{"extra_bytes_after_are_ignored", "#RT 0012 01\t\r\n#RT 0013 01\t\r\n", 12, 1},
        RequestCase{"too_short", "#RT 12", std::nullopt}),
    [](const testing::TestParamInfo<RequestCase>& p) { return p.param.name; });

// A field of any length, as the function takes one: past the signed 64-bit
// range it is invalid, never a wrapped number.
struct FieldCase {
  const char* name;
  std::string field;
  std::optional<std::int64_t> value;
};

class RequestFieldRange : public testing::TestWithParam<FieldCase> {};

// Comparing whole optionals checks the value and, for a number out of range, that no value was
// returned at all.
TEST_P(RequestFieldRange, StaysInTheSigned64BitRange) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(parseRequestField(
                std::span(reinterpret_cast<const std::uint8_t*>(c.field.data()), c.field.size())),
            c.value);
}

// The bounds of the signed 64-bit range. In decimal, -9223372036854775808 still fits while
// 9223372036854775808 does not, so the negative side reaches one further.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Forty leading zeros still give 12, so a field's length alone does not make it invalid; only the
// value decides. Twenty f's after 0x overflow 64 bits, while 0x8000000000000000 fits only when
// negated.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestFieldRange,
    testing::Values(FieldCase{"largest", "9223372036854775807", kMax},
                    FieldCase{"one_past_largest", "9223372036854775808", std::nullopt},
                    FieldCase{"smallest", "-9223372036854775808", kMin},
                    FieldCase{"one_past_smallest", "-9223372036854775809", std::nullopt},
                    FieldCase{"twenty_five_nines", std::string(25, '9'), std::nullopt},
                    FieldCase{"many_leading_zeros", std::string(40, '0') + "12", 12},
                    FieldCase{"largest_hexadecimal", "0x7FFFFFFFFFFFFFFF", kMax},
                    FieldCase{"hexadecimal_past_largest", "0x8000000000000000", std::nullopt},
                    FieldCase{"smallest_hexadecimal", "-0x8000000000000000", kMin},
                    FieldCase{"long_hexadecimal", "0x" + std::string(20, 'f'), std::nullopt}),
    [](const testing::TestParamInfo<FieldCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tessivar::app
