/*
 * Parses a "#RT " resend request out of one received chunk. It checks the length and the four-byte
 * prefix, then reads the sequence number and the channel from fixed offsets with
 * parseRequestField. That parser trims, takes a sign and an optional hex prefix, and builds the
 * value digit by digit, with an overflow check against the signed 64-bit range.
 */
#include "app/resend_request.h"

#include <limits>

namespace tessivar::app {

namespace {

constexpr std::size_t kMinimumRequestBytes = 14;
constexpr std::uint8_t kPrefix[] = {'#', 'R', 'T', ' '};

bool isFieldSpace(std::uint8_t byte) {
  return (byte >= 9 && byte <= 13) || byte == 32 || byte == 133 || byte == 160;
}

// Yields -1 for any byte that is not a digit of the base. Letters count only in base 16, so 'B'
// gives 11 there but -1 in base 10.
int digitValue(std::uint8_t byte, int base) {
  int value = -1;
  if (byte >= '0' && byte <= '9') {
    value = byte - '0';
  } else if (base == 16 && byte >= 'a' && byte <= 'f') {
    value = byte - 'a' + 10;
  } else if (base == 16 && byte >= 'A' && byte <= 'F') {
    value = byte - 'A' + 10;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parseRequestField(std::span<const std::uint8_t> field) {
  std::size_t begin = 0;
  std::size_t end = field.size();
  while (begin < end && isFieldSpace(field[begin])) {
    ++begin;
  }
  while (end > begin && isFieldSpace(field[end - 1])) {
    --end;
  }
  bool negative = false;
  if (begin < end && (field[begin] == '+' || field[begin] == '-')) {
    negative = field[begin] == '-';
    ++begin;
  }
  int base = 10;
  // The hex prefix needs more than two bytes left. So "0x" alone stays decimal: its '0' is read,
  // then 'x' yields none.
  if (end - begin > 2 && field[begin] == '0' &&
      (field[begin + 1] == 'x' || field[begin + 1] == 'X')) {
    base = 16;
    begin += 2;
  }
  // Covers a field of only blanks or only a sign, such as "-".
  if (begin == end) {
    return std::nullopt;
  }
  // Any length is read: a value outside the signed 64-bit range is invalid.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const int digit = digitValue(field[i], base);
    if (digit < 0) {
      return std::nullopt;
    }
    const auto digitMagnitude = static_cast<std::uint64_t>(digit);
    // Tests magnitude * base + digit <= limit without overflowing. For example, a positive field
    // "9223372036854775808" fails on its last digit, while the same digits with '-' fit.
    if (magnitude > (limit - digitMagnitude) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + digitMagnitude;
  }
  // Two's complement: the most negative value's magnitude wraps to itself.
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

std::optional<ResendRequest> parseResendRequest(std::span<const std::uint8_t> chunk) {
  // Also keeps both subspans below inside the chunk. Bytes past the channel field are ignored.
  if (chunk.size() < kMinimumRequestBytes) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < std::size(kPrefix); ++i) {
    if (chunk[i] != kPrefix[i]) {
      return std::nullopt;
    }
  }
  // Index 8 is skipped. For example, the field "0042" gives 42 and " 7" gives 7.
  const auto inSqn = parseRequestField(chunk.subspan(4, 4));
  const auto chN = parseRequestField(chunk.subspan(9, 2));
  if (!inSqn || !chN) {
    return std::nullopt;
  }
  return ResendRequest{*inSqn, *chN};
}

}  // namespace tessivar::app
